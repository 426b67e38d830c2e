#include "platform/process.h"

#include "platform/windows_headers.h"

namespace plat {

long CurrentProcessId() { return static_cast<long>(GetCurrentProcessId()); }

bool ProcessAlive(long pid)
{
    if (pid <= 0)
        return false;
    HANDLE const process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED; // it runs, under another user
    // A process that has ended stays open to its last handle: it is signalled.
    bool const running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

} // namespace plat
