// The serial trace of a whole firmware update: what the trace file says went
// out is exactly what the XMODEM sender built, frame by frame, and what came
// back is the instrument's side of the dialogue.
#include "platform/serial_trace.h"
#include "support/trace_lines.h"
#include "support/virtual_instrument.h"
#include "transfer/xmodem.h"

using namespace testsupport;

TEST_F(VirtualInstrumentTest, TheTraceOfAFirmwareUpdateHoldsTheFramesTheSenderBuilt)
{
    std::string const tracePath = dir / "update.trace";
    // Tracing starts before the instrument and the update, so every burst is in the file,
    // including the port settings line checked at the end.
    ASSERT_TRUE(plat::StartSerialTrace(tracePath, "test", nullptr));
    Start(sim::InstrumentKind::KELDA517, KIND_KELDA517);
    // 65536 + 700 = 66236 bytes is 64 full blocks and a 65th that holds only 700 bytes of data.
    ByteVec const image = Pattern(65536 + 700, 11); // the last block padded
    std::string const path = dir.Write("image.bin", image);
    desk.ExpectBox("Update successful!");
    ui->Run(IDC_UPDATE_FIRMWARE, path);
    // The port is closed before the trace stops, so the file ends with CLOSE followed by the end
    // marker, as the last check needs.
    ui.reset(); // closes the port
    plat::StopSerialTrace();

    // Each entry is one transmit burst as the trace records it. Two one-byte bursts come before
    // the frames.
    std::vector<ByteVec> expected = {{0x18}, {'A'}};
    // Rounds up: (66236 + 1023) / 1024 = 65 blocks.
    int const blocks = static_cast<int>((image.size() + 1023) / 1024);
    for (int b = 0; b < blocks; ++b) {
        ByteVec frame(tarvel::xmodem::FRAME_SIZE_CRC);
        // This is 1024 for blocks 0 to 63, and 66236 - 65536 = 700 for block 64.
        int const count = std::min<int>(1024, static_cast<int>(image.size()) - b * 1024);
        // Block numbers start at 1. With 65 blocks the uint8_t cast never wraps.
        tarvel::XmodemSender::BuildFrame(frame.data(), static_cast<std::uint8_t>(b + 1), image.data() + b * 1024,
                                         count, true);
        expected.push_back(frame);
    }
    expected.push_back({0x04}); // EOT
    std::vector<ByteVec> sent;
    std::string received;
    // Received bursts are joined into one string, so the searches below also find text split
    // across bursts.
    for (const TraceBurst& b : TraceDataLines(tracePath)) {
        if (b.tx)
            sent.push_back(b.bytes);
        else
            received.append(b.bytes.begin(), b.bytes.end());
    }
    // 2 + 65 + 1 = 68 bursts.
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], expected[i]) << "burst " << i;
    ByteVec all;
    for (const auto& s : sent)
        all.insert(all.end(), s.begin(), s.end());
    // Joining the bursts compares the whole byte stream, however the trace split it.
    EXPECT_EQ(all, Wire()) << "the trace holds every byte the instrument heard";
    EXPECT_NE(received.find("CC"), std::string::npos) << "the start signal";
    // 65 + 2 = 67 ACK bytes.
    EXPECT_EQ(std::count(received.begin(), received.end(), '\x06'), blocks + 2)
        << "the answer to 0x18, one ACK per frame and one for the EOT";
    EXPECT_NE(received.find("Ready:\r"), std::string::npos);

    std::ifstream in(tracePath);
    std::string const text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("SETTINGS  38400 baud 8E1"), std::string::npos) << text.substr(0, 600);
    EXPECT_NE(text.find("CLOSE\n# trace ended\n"), std::string::npos);
}
