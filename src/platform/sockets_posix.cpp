// POSIX has no sockets library to start: the start-up reports the version
// asked for, up to 2.2, as Windows Sockets 2.2 would.
#include "platform/sockets.h"

#include <cstring>

namespace plat {
namespace {

constexpr WORD kHighest = MAKEWORD(2, 2);
constexpr int WSAVERNOTSUPPORTED = 10092;

// Versions compare by major (low byte) first, then minor.
int Rank(WORD v) { return (v & 0xFF) * 256 + (v >> 8); }

} // namespace

int SystemSocketStartup(WORD versionRequested, WSADATA& data)
{
    if (Rank(versionRequested) < Rank(MAKEWORD(1, 0)))
        return WSAVERNOTSUPPORTED;
    data.wVersion = Rank(versionRequested) > Rank(kHighest) ? kHighest : versionRequested;
    data.wHighVersion = kHighest;
    std::strcpy(data.szDescription, "POSIX sockets");
    std::strcpy(data.szSystemStatus, "Running");
    return 0;
}

void SystemSocketCleanup() {}

} // namespace plat
