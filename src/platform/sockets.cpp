// The socket start-up check shared by every system: the count of open
// start-ups and the test override sit here; the system's own start-up and
// clean-up are SystemSocketStartup/SystemSocketCleanup (sockets_posix.cpp,
// sockets_win32.cpp).
#include "platform/sockets.h"

#include <atomic>

namespace plat {
namespace {

constexpr int WSAEFAULT = 10014;

std::atomic<int> g_open{0};
std::atomic<bool> g_forced{false};
std::atomic<int> g_forcedError{0};
std::atomic<WORD> g_forcedVersion{0};

} // namespace

int WSAStartup(WORD versionRequested, WSADATA* data)
{
    if (!data)
        return WSAEFAULT;
    if (g_forced && g_forcedError)
        return g_forcedError;
    *data = WSADATA{};
    int const rc = SystemSocketStartup(versionRequested, *data);
    if (rc != 0)
        return rc;
    if (g_forced)
        data->wVersion = g_forcedVersion.load();
    ++g_open;
    return 0;
}

int WSACleanup()
{
    if (g_open > 0) {
        --g_open;
        SystemSocketCleanup();
    }
    return 0;
}

int SocketStartupsOpen() { return g_open; }

ScopedSocketStartup::ScopedSocketStartup(int error, WORD version)
{
    g_forcedError = error;
    g_forcedVersion = version;
    g_forced = true;
}

ScopedSocketStartup::~ScopedSocketStartup() { g_forced = false; }

} // namespace plat
