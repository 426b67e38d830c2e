// Figures of the YMODEM sender on a pseudo-terminal: how long one batch takes
// against the simulated board's receiver for each way the receiver can start
// it ('C', 'G', NAK), with the port set up as the decoder download leaves it
// (115200 8N1, read constant 100 ms). The receiver takes the bytes no faster
// than a 115200 8N1 line delivers them (11520 bytes/s), so the data rate can
// be set beside the line's bound for 1029-byte frames. Prints; checks nothing.
//   bench_ymodem_batch [kibibytes]     (default 64)
#include "serial/serial_port.h"
#include "serial/pty_pair.h"
#include "sim/ymodem_receiver.h"
#include "transfer/instream.h"
#include "transfer/ymodem.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

using Steady = std::chrono::steady_clock;

namespace {

constexpr double kLineBytesPerSecond = 115200.0 / 10; // 8N1: ten bit times per byte
// Payload bytes per second when every byte on the line belongs to a 1029-byte frame.
constexpr double kFrameBound = kLineBytesPerSecond * 1024 / 1029;

double NowSeconds() { return std::chrono::duration<double>(Steady::now().time_since_epoch()).count(); }

std::uint64_t NowMs() { return static_cast<std::uint64_t>(NowSeconds() * 1000); }

// When the receiver entered the data phase (block 0 taken) and when it took EOT.
struct DataPhase {
    double begin = 0, end = 0;
};

// Plays the receiver on the pty's master until it has finished or stop is
// set, taking bytes only as fast as the line carries them: while bytes are
// waiting the line delivers 11520 per second; an idle line earns nothing.
void RunReceiver(int master, sim::YmodemReceiver& rx, const std::atomic<bool>& stop, DataPhase& phase)
{
    rx.Start(NowMs());
    std::vector<std::uint8_t> out;
    std::uint8_t buf[2048];
    double credit = 0, last = NowSeconds();
    while (!stop && !rx.Finished()) {
        rx.TakeOutput(out);
        if (!out.empty()) {
            if (write(master, out.data(), out.size()) < 0)
                return;
            out.clear();
        }
        pollfd p{master, POLLIN, 0};
        bool const waiting = poll(&p, 1, 1) > 0;
        double const now = NowSeconds();
        credit = waiting ? std::min(credit + (now - last) * kLineBytesPerSecond, double(sizeof buf)) : 0;
        last = now;
        auto const want = static_cast<std::size_t>(credit);
        if (waiting && want > 0) {
            ssize_t const n = read(master, buf, want);
            if (n > 0) {
                credit -= static_cast<double>(n);
                auto const before = rx.GetState();
                rx.OnBytes(buf, static_cast<std::size_t>(n), NowMs());
                auto const after = rx.GetState();
                if (before != after && after == sim::YmodemReceiver::State::WaitData)
                    phase.begin = now;
                if (before != after && after == sim::YmodemReceiver::State::WaitClose)
                    phase.end = now;
            }
        }
        rx.OnTime(NowMs());
    }
    rx.TakeOutput(out);
    if (!out.empty() && write(master, out.data(), out.size()) < 0)
        return;
}

void Batch(const char* label, char start, std::size_t size)
{
    testsupport::PtyPair pty;
    CSerialPort port;
    if (!pty.Ok() || !port.OpenPort(pty.SlavePath()) ||
        !port.ConfigurePort(115200, 8, 0, plat::NOPARITY, plat::ONESTOPBIT) ||
        !port.ConfigureTimeouts(0, 100, 0, 0, 0)) {
        std::printf("%-26s cannot set up a pseudo-terminal\n", label);
        return;
    }
    port.DrainInputFast();

    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 13 + (i >> 10));
    sim::YmodemReceiver::Options options;
    options.startChar = start;
    sim::YmodemReceiver rx(options);
    std::atomic<bool> stop{false};
    DataPhase phase;
    std::thread receiver(RunReceiver, pty.Master(), std::ref(rx), std::cref(stop), std::ref(phase));

    std::uint8_t ignoreNak = 0;
    tarvel::YmodemSender sender(port, ignoreNak);
    tarvel::InArray stream(data.data(), static_cast<std::uint32_t>(size));
    auto const t0 = Steady::now();
    int const result = sender.YmodemSendBatch("bench.bin", size, stream);
    double const seconds = std::chrono::duration<double>(Steady::now() - t0).count();
    stop = true;
    receiver.join();
    port.ClosePort();

    bool const same = rx.GetFile().data == data;
    double const dataSeconds = phase.end - phase.begin;
    double const rate = dataSeconds > 0 ? static_cast<double>(size) / dataSeconds : 0;
    std::printf("%-26s %8zu %8.2f %9.2f %10.0f %9.1f%%  %d%s\n", label, size, seconds, dataSeconds, rate,
                100.0 * rate / kFrameBound, result, same ? "" : "  (received data differs!)");
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t const kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    std::size_t const size = kib * 1024;
    std::printf("YMODEM batch over a pseudo-terminal paced as a 115200 8N1 line (%.0f bytes/s);\n"
                "read window 200 ms; the receiver repeats its start character every second.\n"
                "Data phase: from block 0 taken to EOT taken, at the receiver. Line bound for\n"
                "1029-byte frames: %.0f data bytes/s.\n\n",
                kLineBytesPerSecond, kFrameBound);
    std::printf("%-26s %8s %8s %9s %10s %10s  %s\n", "receiver starts with", "bytes", "batch s", "data s",
                "data B/s", "of bound", "result");
    Batch("'C': CRC, each block ACKed", 'C', size);
    Batch("'G': CRC, streaming", 'G', size);
    Batch("NAK: 8-bit sum, ACKed", '\x15', size);
    Batch("'C', boot-loader size", 'C', 57192);
    Batch("'G', boot-loader size", 'G', 57192);
    return 0;
}
