// Windows Sockets from ws2_32.dll. Only the start-up and clean-up are used.
#include "platform/sockets.h"

// <winsock2.h> and <windows.h> come after our own headers: they define
// MAKEWORD and others as macros. See docs/design.md, "Writing a Windows file".
#include <winsock2.h>

#include <cstdio>

namespace plat {

int SystemSocketStartup(WORD versionRequested, WSADATA& data)
{
    ::WSADATA real{};
    int const rc = ::WSAStartup(versionRequested, &real);
    if (rc != 0)
        return rc;
    // The system's structure orders its members differently on 64-bit
    // Windows; copy them by name.
    data.wVersion = real.wVersion;
    data.wHighVersion = real.wHighVersion;
    std::snprintf(data.szDescription, sizeof data.szDescription, "%s", real.szDescription);
    std::snprintf(data.szSystemStatus, sizeof data.szSystemStatus, "%s", real.szSystemStatus);
    return 0;
}

void SystemSocketCleanup() { ::WSACleanup(); }

} // namespace plat
