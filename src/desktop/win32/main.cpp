// tarvel.exe: the tool's window on the Win32 desktop.
#include "app/tarvel_app.h"
#include "desktop/win32/win32_desktop.h"

int main()
{
    fw::win32::Win32Desktop desktop;
    return fw::RunApplication(theApp, desktop);
}
