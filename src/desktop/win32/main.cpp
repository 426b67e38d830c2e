// tarvel.exe: the tool's window on the Win32 desktop.
//   tarvel [--device MODEL] [--trace FILE]   (window_options.h)
#include "app/tarvel_app.h"
#include "app/window_options.h"
#include "desktop/win32/win32_desktop.h"

#include <cstdio>

int main(int argc, char** argv)
{
    WindowOptions options;
    std::string error;
    if (!ParseWindowOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "tarvel: %s\n", error.c_str());
        return 2;
    }
    fw::win32::Win32Desktop desktop;
    int const status = RunWindow(theApp, desktop, options, &error);
    if (!error.empty())
        std::fprintf(stderr, "tarvel: %s\n", error.c_str());
    return status;
}
