// tarvel.exe: the tool's window on the Win32 desktop.
//   tarvel [--device MODEL] [--trace FILE]   (window_options.h)
#include "app/tarvel_app.h"
#include "app/window_options.h"
#include "desktop/win32/win32_desktop.h"
#include "desktop/win32/win32_ui.h"

#include <cstdio>

namespace {

// A start-up failure goes to standard error; started from Explorer there is
// none, so it is shown in a box too.
void ReportFailure(const std::string& error)
{
    std::fprintf(stderr, "tarvel: %s\n", error.c_str());
    if (!fw::win32::ui::ErrorStreamAttached())
        fw::win32::ui::ShowBox(nullptr, error, "tarvel", MB_OK | MB_ICONERROR);
}

} // namespace

int main(int argc, char** argv)
{
    WindowOptions options;
    std::string error;
    if (!ParseWindowOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        ReportFailure(error);
        return 2;
    }
    fw::win32::Win32Desktop desktop;
    int const status = RunWindow(theApp, desktop, options, &error);
    if (!error.empty())
        ReportFailure(error);
    return status;
}
