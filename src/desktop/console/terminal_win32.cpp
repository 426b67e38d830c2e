/*
 * Windows forms of the console checks: _isatty on the stream's C descriptor, and a timed wait on
 * the standard input handle, then one read scanned for a line end.
 */
#include "desktop/console/terminal.h"

#include <io.h>
#include <windows.h>

namespace fw {

bool IsTerminal(StdStream stream) { return _isatty(static_cast<int>(stream)) != 0; }

int WaitForEnter(std::chrono::milliseconds timeout)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // Anything but a signalled handle, a timeout included, reports no line yet.
    if (WaitForSingleObject(in, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return 0;
    char buf[256];
    DWORD n = 0;
    if (!ReadFile(in, buf, sizeof buf, &n, nullptr))
        return -1;
    if (n == 0)
        return -1;
    for (DWORD i = 0; i < n; ++i)
        if (buf[i] == '\n' || buf[i] == '\r')
            return 1;
    return 0;
}

} // namespace fw
