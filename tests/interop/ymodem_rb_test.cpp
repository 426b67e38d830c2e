// The YMODEM batch sender against lrzsz's rb on a pseudo-terminal, which
// stores the file under the name from block 0. rb waits about a second before
// its first 'C'.
#include "interop/receiver_behind_socat.h"
#include "serial/serial_port.h"
#include "transfer/instream.h"
#include "transfer/ymodem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using interop::Bytes;

namespace {

// 115200 8N1 and, as the decoder download leaves the port, a read constant of 100 ms.
bool OpenAsTheDecoderDownload(CSerialPort& port, const std::string& path)
{
    if (!port.OpenPort(path) || !port.ConfigurePort(115200, 8, 0, plat::NOPARITY, plat::ONESTOPBIT) ||
        !port.ConfigureTimeouts(0, 100, 0, 0, 0))
        return false;
    port.DrainInputFast();
    return true;
}

} // namespace

TEST(YmodemRbInterop, RbStoresTheFileUnderItsLowerCasedNameWithTheExactSize)
{
    if (!interop::OnPath("socat") || !interop::OnPath("rb"))
        GTEST_SKIP() << "socat and lrzsz's rb are needed (scripts/bootstrap installs them)";
    interop::ReceiverBehindSocat rb("rb -q");
    ASSERT_TRUE(rb.WaitForTty()) << "socat did not make its pseudo-terminal";

    CSerialPort port;
    ASSERT_TRUE(OpenAsTheDecoderDownload(port, rb.Tty()));

    // 1024-byte blocks, then 128-byte blocks, the last one filled with SUB.
    Bytes const image = interop::Image(3 * 1024 + 300, 6);
    tarvel::InArray stream(image.data(), static_cast<std::uint32_t>(image.size()));
    std::uint8_t ignoreNak = 1;
    std::vector<std::uint64_t> progress;
    tarvel::YmodemSender sender(port, ignoreNak, [&](std::uint64_t n) { progress.push_back(n); });
    int const result = sender.YmodemSendBatch("Kernel_Image.BIN", image.size(), stream);
    port.ClosePort();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(sender.m_startChar, 'C');
    EXPECT_EQ(rb.Wait(), 0) << "rb's exit status";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(rb.Received()))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names, std::vector<std::string>{"kernel_image.bin"});
    Bytes const received = interop::ReadFile(fs::path(rb.Received()) / "kernel_image.bin");
    EXPECT_EQ(received.size(), image.size());
    EXPECT_TRUE(received == image) << "the received file differs from the image";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), image.size());
}

TEST(YmodemRbInterop, ADamagedBlockIsSentAgainAndRbReceivesTheBatchByteForByte)
{
    if (!interop::OnPath("socat") || !interop::OnPath("rb"))
        GTEST_SKIP() << "socat and lrzsz's rb are needed (scripts/bootstrap installs them)";
    interop::ReceiverBehindSocat rb("rb -q");
    ASSERT_TRUE(rb.WaitForTty()) << "socat did not make its pseudo-terminal";
    // One bit flipped in the data of block 2 (after block 0's 133 bytes and block 1's 1029).
    interop::FlippingRelay relay(rb.Tty(), 133 + 1029 + 600);
    ASSERT_TRUE(relay.Ok());

    CSerialPort port;
    ASSERT_TRUE(OpenAsTheDecoderDownload(port, relay.ToolSide()));

    Bytes const image = interop::Image(5 * 1024 + 300, 11);
    tarvel::InArray stream(image.data(), static_cast<std::uint32_t>(image.size()));
    std::uint8_t ignoreNak = 1;
    tarvel::YmodemSender sender(port, ignoreNak);
    int const result = sender.YmodemSendBatch("damaged.bin", image.size(), stream);
    port.ClosePort();

    EXPECT_TRUE(relay.Flipped());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rb.Wait(), 0) << "rb's exit status";
    Bytes const received = interop::ReadFile(fs::path(rb.Received()) / "damaged.bin");
    EXPECT_EQ(received.size(), image.size());
    EXPECT_TRUE(received == image) << "the received file differs from the image";
}
