// Seeded fault injection on the XMODEM-1K update: a 16 KiB image goes to an
// instrument's receiver over the virtual line, and one fault hits the bytes
// the tool sends (one bit flipped, one byte dropped, or one byte inserted) at
// a position drawn from the seed. Prints, per kind of fault, how many runs
// ended with the instrument holding a byte-identical image, how many failed
// (and with which results), and how many reported success with a wrong image;
// the longest run in virtual time shows that none hung. Checks nothing.
//   bench_xmodem_faults [runs per kind] [seed]     (default 300, 1)
#include "platform/virtual_line.h"
#include "serial/serial_port.h"
#include "sim/timeline.h"
#include "sim/xmodem_receiver.h"
#include "transfer/xmodem.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Fault { Flip, Drop, Insert };
const char* FaultName(Fault f)
{
    switch (f) {
    case Fault::Flip: return "one bit flipped";
    case Fault::Drop: return "one byte dropped";
    case Fault::Insert: return "one byte inserted";
    }
    return "";
}

// The instrument's receiver behind a line that damages the byte at one
// position of what the tool sends.
class FaultyLine : public plat::VirtualPeer {
public:
    FaultyLine(Fault fault, std::size_t position, std::uint8_t noise)
        : m_fault(fault), m_position(position), m_noise(noise)
    {
        m_rx.Start(sim::XmodemReceiverConfig{}, 0);
    }

    void OnHostBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs) override
    {
        m_tl.AdvanceTo(nowMs);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t b = data[i];
            if (m_count++ == m_position) {
                if (m_fault == Fault::Drop)
                    continue;
                if (m_fault == Fault::Flip)
                    b ^= static_cast<std::uint8_t>(1u << (m_noise & 7));
                if (m_fault == Fault::Insert)
                    m_rx.OnByte(m_noise, nowMs);
            }
            m_rx.OnByte(b, nowMs);
        }
    }
    void OnTime(std::uint64_t nowMs) override { m_tl.AdvanceTo(nowMs); }
    std::uint64_t NextEventMs() const override { return m_tl.NextEventMs(); }
    std::size_t TakeOutput(std::uint8_t* buf, std::size_t max) override { return m_tl.Take(buf, max); }

    const sim::XmodemReceiver& Receiver() const { return m_rx; }
    std::size_t BytesSent() const { return m_count; }

private:
    Fault m_fault;
    std::size_t m_position;
    std::uint8_t m_noise;
    std::size_t m_count = 0;
    sim::Timeline m_tl;
    sim::XmodemReceiver m_rx{m_tl};
};

struct Outcome {
    int result = 0;
    bool identical = false;
    std::uint64_t virtualMs = 0;
    std::size_t sent = 0;
};

// One update as the firmware worker runs it: the instrument's "CC", then the sender.
Outcome Update(const std::vector<std::uint8_t>& image, Fault fault, std::size_t position, std::uint8_t noise)
{
    plat::VirtualClock clock(0);
    plat::ScopedClock scoped(clock);
    FaultyLine peer(fault, position, noise);
    plat::VirtualLine line(peer);
    CSerialPort port;
    port.OpenPort(line.Path());
    port.ConfigureTimeouts(0, 100, 0, 0, 0);
    std::uint8_t last[2] = {0, 0};
    for (int i = 0; i < 1000 && !(last[0] == 'C' && last[1] == 'C'); ++i) {
        std::uint8_t b = 0;
        if (port.ReadByteTimeout(1000, &b) != 1)
            break;
        last[0] = last[1];
        last[1] = b;
    }
    tarvel::XmodemSender sender(port, {}, false);
    Outcome o;
    o.result = sender.Send(image.data(), static_cast<int>(image.size()));
    port.ClosePort();
    const auto& got = peer.Receiver().Data();
    o.identical = got.size() >= image.size() && std::equal(image.begin(), image.end(), got.begin()) &&
                  peer.Receiver().GetStatus() == sim::XmodemReceiver::Status::Complete;
    o.virtualMs = clock.NowMs();
    o.sent = peer.BytesSent();
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    int const runs = argc > 1 ? std::atoi(argv[1]) : 300;
    unsigned const seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1;
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> image(16 * 1024);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(gen());

    // Where faults can land: every byte the tool sends in an undisturbed update.
    Outcome const clean = Update(image, Fault::Flip, SIZE_MAX, 0);
    std::printf("XMODEM-1K update of %zu bytes, one fault per run among the %zu bytes the tool sends;\n"
                "undisturbed: result %d, image %s\n\n",
                image.size(), clean.sent, clean.result, clean.identical ? "identical" : "DIFFERENT");
    std::printf("%-18s %5s %10s %8s %12s %16s  %s\n", "fault", "runs", "identical", "failed", "WRONG IMAGE",
                "longest run (s)", "results of the failed runs");
    int allRuns = 0, allIdentical = 0, allWrong = 0;
    for (Fault fault : {Fault::Flip, Fault::Drop, Fault::Insert}) {
        int identical = 0, failed = 0, wrong = 0;
        std::uint64_t longest = 0;
        std::map<int, int> codes;
        for (int r = 0; r < runs; ++r) {
            std::size_t const position = std::uniform_int_distribution<std::size_t>(0, clean.sent - 1)(gen);
            std::uint8_t const noise = static_cast<std::uint8_t>(gen());
            Outcome const o = Update(image, fault, position, noise);
            longest = std::max(longest, o.virtualMs);
            if (o.result < 0) {
                ++failed;
                ++codes[o.result];
            } else if (o.identical) {
                ++identical;
            } else {
                ++wrong;
            }
        }
        std::string codeText;
        for (const auto& [code, count] : codes)
            codeText += std::to_string(code) + " x" + std::to_string(count) + "  ";
        std::printf("%-18s %5d %9.1f%% %8d %12d %16.1f  %s\n", FaultName(fault), runs, 100.0 * identical / runs,
                    failed, wrong, longest / 1000.0, codeText.c_str());
        allRuns += runs;
        allIdentical += identical;
        allWrong += wrong;
    }
    std::printf("\nall single-fault runs: %d, byte-identical image in %.1f%%, success with a wrong image: %d\n",
                allRuns, 100.0 * allIdentical / allRuns, allWrong);
    return 0;
}
