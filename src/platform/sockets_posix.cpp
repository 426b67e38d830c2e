#include "platform/sockets.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace plat {
namespace {

constexpr WORD kHighest = MAKEWORD(2, 2);
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSAEFAULT = 10014;

std::atomic<int> g_open{0};
std::atomic<bool> g_forced{false};
std::atomic<int> g_forcedError{0};
std::atomic<WORD> g_forcedVersion{0};

// Versions compare by major (low byte) first, then minor.
int Rank(WORD v) { return (v & 0xFF) * 256 + (v >> 8); }

} // namespace

int WSAStartup(WORD versionRequested, WSADATA* data)
{
    if (!data)
        return WSAEFAULT;
    if (g_forced && g_forcedError)
        return g_forcedError;
    if (Rank(versionRequested) < Rank(MAKEWORD(1, 0)))
        return WSAVERNOTSUPPORTED;
    *data = WSADATA{};
    data->wVersion = g_forced ? g_forcedVersion.load() : (Rank(versionRequested) > Rank(kHighest) ? kHighest : versionRequested);
    data->wHighVersion = kHighest;
    std::strcpy(data->szDescription, "POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    ++g_open;
    return 0;
}

int WSACleanup()
{
    if (g_open > 0)
        --g_open;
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
