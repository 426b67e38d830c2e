// The simulated decoder board on the virtual line, driven by the tool's own
// port and YMODEM sender: what the end-to-end tests rely on, in milliseconds.
#include "decoder/bootloader_image.h"
#include "serial/serial_port.h"
#include "sim/decoder_board.h"
#include "support/sim_line.h"
#include "transfer/instream.h"
#include "transfer/ymodem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using sim::DecoderBoard;
using sim::DecoderBoardOptions;

namespace {

// Builds n repeatable bytes from the index alone, the low byte of (i * 31) xor (i >> 8): i = 1
// gives 31, and i = 256 gives 0x1F00 xor 1, low byte 1. The board's stored copy can then be
// compared byte for byte.
std::vector<std::uint8_t> Image(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 8));
    return v;
}

struct BoardTest : ::testing::Test {
    // The clock is declared before the ScopedClock that takes it, so it exists first and is
    // destroyed last.
    plat::VirtualClock clock{0};
    plat::ScopedClock scoped{clock};
    // SendBootLoader sets this to 0 and SendImage sets it to 1 before each batch.
    std::uint8_t ignoreNak = 0;

    // Declared as line, port, sender, so destruction runs sender, then port, then the line the
    // port was opened on.
    std::unique_ptr<testsupport::SimLine> line;
    CSerialPort port;
    std::unique_ptr<tarvel::YmodemSender> sender;

    DecoderBoard& Board() { return line->Model<DecoderBoard>(); }

    // The board at 115200 8N1, the port as the decoder download sets it up.
    void Connect(DecoderBoardOptions options)
    {
        // The board gets no log here.
        options.log = nullptr;
        line = std::make_unique<testsupport::SimLine>(std::make_unique<DecoderBoard>(options));
        // The port calls report success as 1.
        ASSERT_EQ(port.OpenPort(line->Path()), 1);
        ASSERT_EQ(port.ConfigurePort(115200, 8, 0, plat::NOPARITY, plat::ONESTOPBIT), 1);
        ASSERT_EQ(port.ConfigureTimeouts(0, 100, 0, 0, 0), 1);
        // A new sender is built for each Connect, on the port just reopened.
        sender = std::make_unique<tarvel::YmodemSender>(port, ignoreNak);
    }

    // Reads lines until one equals text; false after a second of silence.
    bool SeeLine(const std::string& text)
    {
        // CR bytes are dropped and LF ends a line, so "x. Exit\r\n" and "x. Exit\n" both match.
        // The comparison is exact, so "x. Exit " with a blank never matches, and text after the
        // last LF is never compared.
        std::string lineText;
        std::uint8_t b = 0;
        while (port.ReadByteTimeout(1000, &b)) {
            if (b == '\n') {
                if (lineText == text)
                    return true;
                lineText.clear();
            } else if (b != '\r') {
                lineText.push_back(static_cast<char>(b));
            }
        }
        return false;
    }

    int SendBootLoader()
    {
        // '1' asks the board for the download program; the drain drops whatever the board has sent
        // before the batch starts.
        port.WriteByte('1');
        port.DrainInputFast();
        ignoreNak = 0;
        tarvel::InArray image(BootLoaderImage, BOOTLOADER_IMAGE_SIZE);
        return sender->YmodemSendBatch(BOOTLOADER_IMAGE_NAME, BOOTLOADER_IMAGE_SIZE, image);
    }

    int SendImage(const std::vector<std::uint8_t>& data, const char* name)
    {
        // Three menu answers, each followed by a drain: "5", the address, then an empty line. The
        // board is expected to record exactly their concatenation.
        for (const char* answer : {"5\r\n", "0xf0a00000\r\n", "\r\n"}) {
            port.WriteString(answer);
            port.DrainInputFast();
        }
        ignoreNak = 1;
        // The image size is narrowed to 32 bits for the stream.
        tarvel::InArray stream(data.data(), static_cast<std::uint32_t>(data.size()));
        return sender->YmodemSendBatch(name, data.size(), stream);
    }
};

} // namespace

TEST_F(BoardTest, TakesTheDownloadProgramShowsItsMenuAndReceivesTheImage)
{
    struct Case {
        const char* what;
        bool streaming;
        std::uint8_t start;
    } const cases[] = {{"C", false, 'C'}, {"G", true, 'G'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecoderBoardOptions options;
        options.streaming = c.streaming;
        // Connect replaces the line and the sender on each pass, and the port is closed at the end
        // of the pass so it can be opened again.
        Connect(options);
        ASSERT_EQ(SendBootLoader(), 0);
        EXPECT_EQ(sender->m_startChar, c.start);
        EXPECT_TRUE(Board().BootLoaderAccepted());
        ASSERT_TRUE(SeeLine("x. Exit"));

        std::vector<std::uint8_t> const data = Image(5000);
        ASSERT_EQ(SendImage(data, "/tmp/Images/TLV_ROOTFS.BIN"), 0);
        EXPECT_EQ(Board().GetPhase(), DecoderBoard::Phase::Done);
        EXPECT_EQ(Board().MenuAnswers(), "5\r\n0xf0a00000\r\n\r\n");
        EXPECT_EQ(Board().Address(), 0xF0A00000u);
        const auto& file = Board().ImageReceiver().GetFile();
        // The board keeps the name in lower case: "/tmp/Images/TLV_ROOTFS.BIN" becomes
        // "/tmp/images/tlv_rootfs.bin".
        EXPECT_EQ(file.name, "/tmp/images/tlv_rootfs.bin");
        EXPECT_EQ(file.size, 5000u);
        EXPECT_TRUE(file.data == data);
        port.ClosePort();
    }
}

TEST_F(BoardTest, Misbehaviours)
{
    {
        SCOPED_TRACE("a wrong program is not run");
        Connect({});
        port.WriteByte('1');
        port.DrainInputFast();
        std::vector<std::uint8_t> wrong(BootLoaderImage, BootLoaderImage + BOOTLOADER_IMAGE_SIZE);
        // One bit of one byte is flipped. The batch still ends with 0 on the sender's side, yet
        // the board refuses the program and never shows its menu.
        wrong[40000] ^= 1;
        tarvel::InArray stream(wrong.data(), BOOTLOADER_IMAGE_SIZE);
        EXPECT_EQ(sender->YmodemSendBatch(BOOTLOADER_IMAGE_NAME, BOOTLOADER_IMAGE_SIZE, stream), 0);
        EXPECT_FALSE(Board().BootLoaderAccepted());
        // False only after a full second without a byte.
        EXPECT_FALSE(SeeLine("x. Exit"));
        port.ClosePort();
    }
    {
        SCOPED_TRACE("never starts");
        DecoderBoardOptions options;
        options.neverStart = true;
        Connect(options);
        EXPECT_EQ(SendBootLoader(), tarvel::YMODEM_TIMEOUT);
        port.ClosePort();
    }
    {
        SCOPED_TRACE("menu ends with a blank");
        DecoderBoardOptions options;
        // The batch succeeds, but the menu's last line carries a trailing blank, so the exact
        // match in SeeLine fails.
        options.menuTrailingBlank = true;
        Connect(options);
        ASSERT_EQ(SendBootLoader(), 0);
        EXPECT_FALSE(SeeLine("x. Exit"));
        port.ClosePort();
    }
    {
        SCOPED_TRACE("NAK start: sums for the program, the image batch never starts");
        DecoderBoardOptions options;
        options.nakStart = true;
        Connect(options);
        ASSERT_EQ(SendBootLoader(), 0);
        // After a NAK start the sender uses sums, not CRC; with ignoreNak set to 1 the image batch
        // then times out.
        EXPECT_EQ(sender->m_useCrc, 0);
        EXPECT_TRUE(Board().BootLoaderAccepted());
        ASSERT_TRUE(SeeLine("x. Exit"));
        EXPECT_EQ(SendImage(Image(300), "tlv_rootfs.bin"), tarvel::YMODEM_TIMEOUT);
        port.ClosePort();
    }
    {
        SCOPED_TRACE("cancels the image batch");
        DecoderBoardOptions options;
        options.cancel = true;
        Connect(options);
        ASSERT_EQ(SendBootLoader(), 0);
        ASSERT_TRUE(SeeLine("x. Exit"));
        // The sender reports the cancel, and the board's receiver ends in its Cancelled state.
        EXPECT_EQ(SendImage(Image(3000), "tlv_rootfs.bin"), tarvel::YMODEM_CANCELLED);
        EXPECT_EQ(Board().ImageReceiver().GetState(), sim::YmodemReceiver::State::Cancelled);
        port.ClosePort();
    }
}

TEST(BootLoaderImageTest, HasItsSizeAndTheStandInSaysWhatItIs)
{
    // sizeof is taken on BootLoaderImage itself, so it must be an array of known bound; 57192 is
    // also the transfer size the dialog test expects.
    EXPECT_EQ(sizeof BootLoaderImage, 57192u);
#ifdef TARVEL_STAND_IN_IMAGE
    const char marker[] = "TARVEL STAND-IN SERIAL DOWNLOAD PROGRAM - NOT FOR HARDWARE";
    // sizeof marker - 1 leaves out the terminating NUL, so only the marker's text is compared.
    EXPECT_EQ(std::memcmp(BootLoaderImage, marker, sizeof marker - 1), 0);
#endif
}
