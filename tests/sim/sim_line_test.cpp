// The simulated instruments on the virtual line (and the firmware update on a
// pseudo-terminal too), talked to by the tool's own port and XMODEM sender as
// the firmware and EEPROM workers do.
#include "platform/virtual_line.h"
#include "serial/serial_port.h"
#include "sim/instrument.h"
#include "support/sim_line.h"
#include "support/sim_transport.h"
#include "transfer/xmodem.h"

#include "host.h"
#include "tool_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using simtest::Bytes;
using simtest::Pattern;
using sim::Area;
using sim::Instrument;
using sim::InstrumentKind;
using sim::InstrumentOptions;

// Fixture for driving simulated instruments through the tool's port. Members are built in
// declaration order, so clock exists before scoped is built from it, and both exist before the
// port.
struct SimLineTest : ::testing::Test {
    plat::VirtualClock clock{0};
    plat::ScopedClock scoped{clock};
    CSerialPort port;
    std::vector<std::string> lines;

    // Builds the instrument of the given kind and options inside a SimLine and opens the port on
    // that line's path at the tool's settings. The caller keeps the returned line, and with it the
    // instrument, for as long as it talks to it.
    std::unique_ptr<testsupport::SimLine> Start(InstrumentKind kind, InstrumentOptions opt = {})
    {
        auto sim = std::make_unique<testsupport::SimLine>(std::make_unique<Instrument>(kind, opt));
        simtest::OpenAsTheTool(port, sim->Path());
        return sim;
    }

    // Returns how many bytes were read; it is 2 exactly when the first two bytes were "CC".
    int WaitForStart(std::uint16_t waitMs, int maxReads) { return simtest::WaitForStart(port, waitMs, maxReads); }

    int Send(const Bytes& data, bool kelda517)
    {
        // Every line the sender reports is appended to lines, so a test can compare the whole
        // report. The kelda517 flag is handed to the sender unchanged.
        tarvel::XmodemSender sender(port, {{}, [this](const std::string& line) { lines.push_back(line); }}, kelda517);
        // The result is the byte count on success, or one of the XMODEM_* codes, as
        // MisbehavioursSeenByTheSender shows.
        return sender.Send(data.data(), static_cast<int>(data.size()));
    }
};

TEST_F(SimLineTest, Osk742EraseFitsTheToolsPause)
{
    auto sim = Start(InstrumentKind::OSK742);
    port.WriteByte('F');
    // This pause must cover the instrument's erase. Only then are the first two bytes read
    // afterwards the "CC" start signal, which WaitForStart counts as 2.
    plat::Sleep(7000);
    EXPECT_EQ(WaitForStart(1000, 100), 2);
    Bytes const image = Pattern(65536, 4);
    // 65536 bytes is exactly 64 blocks of 1024, so no padding is added and the firmware memory
    // must equal the image byte for byte.
    EXPECT_EQ(Send(image, false), 65536);
    EXPECT_EQ(sim->Model<Instrument>().Memory(Area::Firmware), image);
}

TEST_F(SimLineTest, EmptyBootAreaStillEndsWithReady)
{
    // With nothing to send the sender drains the line until it is quiet, so
    // the instrument must stop asking before the EOT comes.
    auto sim = Start(InstrumentKind::KELDA518);
    // 'B' selects the boot area instead of the firmware.
    simtest::EnterUpdateMode(port, 'B');
    EXPECT_EQ(Send({}, false), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"Bootrom received: 0 Bytes", "Flash programmed", "Ready:"}));
    // An empty transfer still counts as one update of the boot area.
    EXPECT_EQ(sim->Model<Instrument>().Updates(Area::Bootrom), 1);
}

TEST_F(SimLineTest, EepromWriteAndReadBack)
{
    auto sim = Start(InstrumentKind::KELDA518);
    port.WriteByte(0x05);
    // This allows up to 199 reads of 200 ms each for the "CC" after the 0x05 command.
    EXPECT_EQ(WaitForStart(200, 199), 2);
    Bytes const image = Pattern(8192, 8);
    // 8192 bytes is eight full blocks, so the count has no padding.
    EXPECT_EQ(Send(image, false), 8192);
    EXPECT_EQ(lines.back(), "Ready:");

    // Discards anything still buffered from the write so the bytes read after 0x12 start with the
    // image.
    port.DrainInputFast();
    port.WriteByte(0x12);
    Bytes read(8192);
    for (auto& b : read)
        ASSERT_EQ(port.ReadByteTimeout(500, &b), 1);
    std::uint8_t extra = 0;
    EXPECT_EQ(port.ReadByteTimeout(500, &extra), 0) << "nothing after the image";
    EXPECT_EQ(read, image);
}

TEST_F(SimLineTest, MisbehavioursSeenByTheSender)
{
    struct Case {
        void (*set)(InstrumentOptions&);
        int result;
    };
    // 3072 is three full 1024-byte blocks. A NAKed block is sent again and a missing "Ready:" is
    // not an error, so both cases still count all 3072 bytes.
    Case const cases[] = {
        {[](InstrumentOptions& o) { o.noStart = true; }, tarvel::XMODEM_NO_START},
        {[](InstrumentOptions& o) { o.cancelBlock = 0; }, tarvel::XMODEM_CANCELLED},
        {[](InstrumentOptions& o) { o.cancelBlock = 2; }, tarvel::XMODEM_CANCELLED},
        {[](InstrumentOptions& o) { o.nakBlock = 1; }, 3072}, // the NAKed block is sent again
        {[](InstrumentOptions& o) { o.noEotAck = true; }, tarvel::XMODEM_EOT_NOT_ACKNOWLEDGED},
        {[](InstrumentOptions& o) { o.noReady = true; }, 3072},
    };
    for (const auto& c : cases) {
        InstrumentOptions opt;
        c.set(opt);
        auto sim = Start(InstrumentKind::KELDA518, opt);
        lines.clear();
        port.WriteByte(0x05);
        // The count is not checked here. With noStart it is Send itself that must report
        // XMODEM_NO_START.
        WaitForStart(200, 199);
        EXPECT_EQ(Send(Pattern(3072), false), c.result);
        if (c.result == tarvel::XMODEM_EOT_NOT_ACKNOWLEDGED) {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "Ready:") << "the report follows the unanswered EOTs";
        }
        // The port is closed before this iteration's sim is destroyed, and before the next Start
        // opens it again on a new line.
        port.ClosePort();
    }
}

TEST_F(SimLineTest, InstrumentIsDeafAtOtherLineSettings)
{
    auto sim = Start(InstrumentKind::KELDA517);
    std::uint8_t b = 0;
    // At 115200 8N1 the request 0x13 must get no byte within 500 ms.
    ASSERT_EQ(port.ConfigurePort(115200, 8, 0, plat::NOPARITY, plat::ONESTOPBIT), 1);
    port.WriteByte(0x13);
    EXPECT_EQ(port.ReadByteTimeout(500, &b), 0);

    ASSERT_EQ(port.ConfigurePort(38400, 8, 0, plat::EVENPARITY, plat::ONESTOPBIT), 1);
    port.WriteByte(0x13);
    std::string reply;
    // Collects bytes until 100 ms pass without one.
    while (port.ReadByteTimeout(100, &b))
        reply.push_back(static_cast<char>(b));
    EXPECT_EQ(reply, "\x02" "10000\x04");
}

// The tool's own port and sender against the simulated instrument, on the
// virtual line and on a pseudo-terminal (tarvel-sim, in real time).
struct ToolsSenderTest : ::testing::TestWithParam<testsupport::TransportParam> {
    // Members are built in declaration order, so the transport exists before dir and port.
    std::unique_ptr<testsupport::InstrumentTransport> line = GetParam().make(); // first: it may set the clock
    testsupport::TempDir dir{"tarvel-sim-sender-"};
    CSerialPort port;
};

TEST_P(ToolsSenderTest, UpdatesTheFirmware)
{
    struct Case {
        const char* model;
        const char* checksum; // "--checksum": the instrument asks for 8-bit sums
        std::size_t size;
    };
    const Case cases[] = {
        {"KELDA517", nullptr, 5000},
        {"KELDA518", "--checksum", 5000},
        {"OSK740", nullptr, 5000},
        {"KELDA517", nullptr, 65536},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.size));
        // Each case keeps its image in a file of its own: received1.bin, received2.bin and so on.
        std::string const kept = dir / ("received" + std::to_string(++run) + ".bin");
        std::vector<std::string> options{"--firmware-out", kept};
        if (c.checksum)
            options.push_back(c.checksum);
        simtest::OpenAsTheTool(port, line->Start(c.model, options));
        // EnterUpdateMode returns the number of bytes answering 0x18, so exactly one is expected.
        EXPECT_EQ(simtest::EnterUpdateMode(port, 'A'), 1) << "one answer to 0x18";

        std::vector<std::string> lines;
        tarvel::XmodemSender sender(port, {{}, [&](const std::string& text) { lines.push_back(text); }},
                                    std::string(c.model) == "KELDA517");
        Bytes const image = Pattern(c.size, 30);
        EXPECT_EQ(sender.Send(image.data(), static_cast<int>(image.size())), static_cast<int>(c.size));
        port.ClosePort();
        Bytes expected = image;
        // The last short block is padded. For 5000 bytes, 5000 % 1024 = 904, so 0x1A is appended
        // and the result is zero-filled to (5000 + 1023) / 1024 * 1024 = 5120 bytes. The report
        // then says "5120 Bytes". A 65536-byte image needs no padding.
        if (c.size % 1024) {
            expected.push_back(0x1A);
            expected.resize((c.size + 1023) / 1024 * 1024, 0);
        }
        std::string const received = "Firmware received: " + std::to_string(expected.size()) + " Bytes";
        EXPECT_EQ(lines, (std::vector<std::string>{received, "Flash programmed", "Ready:"}));
        // The kept file must hold the padded image, not just the bytes sent.
        EXPECT_EQ(testsupport::Kept(kept, expected.size()), expected);
    }
}

// Runs every ToolsSenderTest once for each transport AllTransports gives, naming each run with
// TransportName.
INSTANTIATE_TEST_SUITE_P(, ToolsSenderTest, testsupport::AllTransports(), testsupport::TransportName);

} // namespace
