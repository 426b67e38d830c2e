// Figures of the serial line: how long read time-outs really last on a
// pseudo-terminal, how fast bytes pass through the termios backend, how
// quickly the virtual line runs virtual time, and how long a port scan of
// this machine takes. Prints; checks nothing.
//   bench_serial_line
#include "platform/clock.h"
#include "platform/serial_api.h"
#include "platform/sysfs_ports.h"
#include "platform/virtual_line.h"
#include "serial/pty_pair.h"
#include "support/scripted_peer.h"

#include <chrono>
#include <cstdio>
#include <thread>

using namespace plat;
using Steady = std::chrono::steady_clock;

namespace {

// Wall time since start in milliseconds, as a double, taken from the steady clock.
double MsSince(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Opens path for reading and writing with no sharing, only if it already exists; callers compare
// the result with INVALID_HANDLE_VALUE.
HANDLE Open(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

void PtyFigures()
{
    testsupport::PtyPair pty;
    HANDLE h = pty.Ok() ? Open(pty.SlavePath()) : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("pseudo-terminal: cannot open (%s)\n", GetLastErrorText().c_str());
        return;
    }
    // The total read time-out is multiplier × bytes + constant, so a one-byte read lasts the
    // window: for 200 ms, 100 × 1 + (200 − 100) = 200 ms.
    for (DWORD window : {100u, 200u, 1600u}) {
        COMMTIMEOUTS t;
        t.ReadTotalTimeoutMultiplier = 100;
        t.ReadTotalTimeoutConstant = window - 100;
        SetCommTimeouts(h, &t);
        // The 1600 ms window gets 3 reads (about 4.8 s); the shorter windows get 10.
        int const reads = window > 1000 ? 3 : 10;
        double sum = 0, worst = 0;
        for (int i = 0; i < reads; ++i) {
            BYTE b;
            DWORD got;
            auto const start = Steady::now();
            ReadFile(h, &b, 1, &got, nullptr);
            // Nothing writes to the master here, so each read should wait out its whole window and
            // the overrun is the time past it; worst starts at 0, so early returns never show as
            // worst.
            double const over = MsSince(start) - window;
            sum += over;
            worst = std::max(worst, over);
        }
        std::printf("pty read time-out %4u ms: mean overrun %.2f ms, worst %.2f ms (%d reads)\n", window,
                    sum / reads, worst, reads);
    }
    std::vector<std::uint8_t> data(1 << 20, 0x55);
    // The master is read on its own thread while the write runs, and the timing ends only after
    // both have finished.
    std::thread device([&] { pty.ReadMaster(data.size(), 5000); });
    auto const start = Steady::now();
    DWORD put = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
    device.join();
    double const ms = MsSince(start);
    // Bytes / 1e3 / ms gives MB/s: 1,048,576 bytes in 100 ms is about 10.5 MB/s.
    std::printf("pty write of 1 MiB to the far side: %.1f ms (%.1f MB/s)\n", ms, data.size() / 1e3 / ms);
    CloseHandle(h);
}

void VirtualFigures()
{
    VirtualClock clock;
    ScopedClock scoped(clock);
    testsupport::ScriptedPeer peer;
    VirtualLine line(peer);
    HANDLE h = Open(line.Path());
    COMMTIMEOUTS t;
    t.ReadTotalTimeoutMultiplier = 100;
    SetCommTimeouts(h, &t);
    auto const start = Steady::now();
    for (int i = 0; i < 10000; ++i) {
        BYTE b;
        DWORD got;
        ReadFile(h, &b, 1, &got, nullptr);
        Sleep(10);
    }
    // If every read ran its 100 ms and every sleep its 10 ms, virtual time reaches 10000 × 110 ms
    // = 1100 s.
    std::printf("virtual line: 10000 timed-out reads and sleeps (%.0f virtual s) in %.1f ms\n",
                clock.NowMs() / 1000.0, MsSince(start));
    CloseHandle(h);
}

} // namespace

int main()
{
    PtyFigures();
    VirtualFigures();
    auto const start = Steady::now();
    auto const ports = ScanAllPorts(ScanRoots::FromEnvironment());
    std::printf("port scan of this machine: %zu ports in %.2f ms\n", ports.size(), MsSince(start));
}
