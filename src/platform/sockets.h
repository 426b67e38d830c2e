// Our stand-in for the Windows Sockets start-up and clean-up, which the tool
// calls only as a start-up check. On Windows they are ws2_32's own; on POSIX
// there is no library to start: the start-up succeeds and reports the version
// asked for, up to 2.2. Tests can make it fail or report another version
// (ScopedSocketStartup).
#pragma once

#include <cstdint>

namespace plat {

using WORD = std::uint16_t;

constexpr WORD MAKEWORD(unsigned low, unsigned high) { return (WORD)((low & 0xFF) | ((high & 0xFF) << 8)); }

struct WSADATA {
    WORD wVersion = 0;     // the version the caller is to use
    WORD wHighVersion = 0; // the highest version the library supports
    char szDescription[257] = {};
    char szSystemStatus[129] = {};
};

// 0 on success (data filled in), or an error code.
int WSAStartup(WORD versionRequested, WSADATA* data);
// 0; balances one successful WSAStartup.
int WSACleanup();

// The system's start-up and clean-up behind WSAStartup/WSACleanup
// (sockets_posix.cpp, sockets_win32.cpp): 0 with data filled in, or an error.
int SystemSocketStartup(WORD versionRequested, WSADATA& data);
void SystemSocketCleanup();

// Successful start-ups not yet balanced by a clean-up.
int SocketStartupsOpen();

// For tests: while one lives, WSAStartup fails with error (when not 0) or
// reports version instead of the one asked for.
class ScopedSocketStartup {
public:
    ScopedSocketStartup(int error, WORD version);
    ~ScopedSocketStartup();
    ScopedSocketStartup(const ScopedSocketStartup&) = delete;
    ScopedSocketStartup& operator=(const ScopedSocketStartup&) = delete;
};

} // namespace plat
