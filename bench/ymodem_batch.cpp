// Figures of the YMODEM sender on a pseudo-terminal: how long one batch takes
// against the simulated board's receiver for each way the receiver can start
// it ('C', 'G', NAK), with the port set up as the decoder download leaves it
// (115200 8N1, read constant 100 ms). Prints; checks nothing.
//   bench_ymodem_batch [kibibytes]     (default 64)
#include "serial/serial_port.h"
#include "serial/pty_pair.h"
#include "sim/ymodem_receiver.h"
#include "transfer/instream.h"
#include "transfer/ymodem.h"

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

std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch()).count());
}

// Plays the receiver on the pty's master until it has finished or stop is set.
void RunReceiver(int master, sim::YmodemReceiver& rx, const std::atomic<bool>& stop)
{
    rx.Start(NowMs());
    std::vector<std::uint8_t> out;
    std::uint8_t buf[4096];
    while (!stop && !rx.Finished()) {
        rx.TakeOutput(out);
        if (!out.empty()) {
            if (write(master, out.data(), out.size()) < 0)
                return;
            out.clear();
        }
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            ssize_t const n = read(master, buf, sizeof buf);
            if (n > 0)
                rx.OnBytes(buf, static_cast<std::size_t>(n), NowMs());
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
        std::printf("%-28s cannot set up a pseudo-terminal\n", label);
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
    std::thread receiver(RunReceiver, pty.Master(), std::ref(rx), std::cref(stop));

    std::uint8_t ignoreNak = 0;
    // The first progress report comes after the start, block 0 and the first
    // chunk: from there on the figure is the data alone.
    Steady::time_point firstChunk{};
    tarvel::YmodemSender sender(port, ignoreNak, [&](std::uint64_t) {
        if (firstChunk == Steady::time_point{})
            firstChunk = Steady::now();
    });
    tarvel::InArray stream(data.data(), static_cast<std::uint32_t>(size));
    auto const t0 = Steady::now();
    int const result = sender.YmodemSendBatch("bench.bin", size, stream);
    auto const t1 = Steady::now();
    double const seconds = std::chrono::duration<double>(t1 - t0).count();
    double const startup = std::chrono::duration<double>(firstChunk - t0).count();
    double const dataSeconds = std::chrono::duration<double>(t1 - firstChunk).count();
    stop = true;
    receiver.join();
    port.ClosePort();

    bool const same = rx.GetFile().data == data;
    std::printf("%-28s %8zu bytes  %6.2f s in all, %5.2f s to the first chunk, then %8.1f KiB/s  result %d%s\n",
                label, size, seconds, startup, (size > 1024 ? size - 1024 : 0) / 1024.0 / dataSeconds, result,
                same ? "" : "  (received data differs!)");
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t const kib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    std::size_t const size = kib * 1024;
    std::printf("YMODEM batch over a pseudo-terminal, 115200 8N1, read window 200 ms;\n"
                "the receiver repeats its start character every second\n");
    Batch("'C': CRC, each block ACKed", 'C', size);
    Batch("NAK: 8-bit sum, ACKed", '\x15', size);
    Batch("'G': CRC, streaming", 'G', size);
    Batch("'C', boot-loader size", 'C', 57192);
    return 0;
}
