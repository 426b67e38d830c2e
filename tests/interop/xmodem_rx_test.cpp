// The XMODEM-1K sender against lrzsz's rx on a pseudo-terminal.
#include "interop/receiver_behind_socat.h"
#include "serial/serial_port.h"
#include "transfer/xmodem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using interop::Bytes;

namespace {

// What a receiver stores: the image, then SUB and zeros up to the block's end.
Bytes WithFill(Bytes data)
{
    // 1025 bytes becomes 1026 with SUB, then is zero-filled to 2048. 3000 becomes 3072. 65536 is
    // already whole blocks and stays as it is.
    if (data.size() % 1024 != 0) {
        data.push_back(0x1A);
        data.resize((data.size() + 1023) / 1024 * 1024, 0);
    }
    return data;
}

struct Case {
    const char* name;
    const char* rxOptions;
    std::size_t size;
};

// Failure messages name the case instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class XmodemRxInterop : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(XmodemRxInterop, RxStoresTheImageAndTheFillOfItsLastBlock)
{
    if (!interop::OnPath("socat") || !interop::OnPath("rx"))
        GTEST_SKIP() << "socat and lrzsz's rx are needed (scripts/bootstrap installs them)";
    Case const c = GetParam();
    // rx refuses absolute paths: it writes out.bin in its directory.
    interop::ReceiverBehindSocat rx(std::string("rx ") + c.rxOptions + " out.bin");
    ASSERT_TRUE(rx.WaitForTty()) << "socat did not make its pseudo-terminal";

    CSerialPort port;
    // OpenPort and the configure calls report success as 1.
    ASSERT_EQ(port.OpenPort(rx.Tty()), 1);
    ASSERT_EQ(port.ConfigurePort(38400, 8, 0, plat::NOPARITY, plat::ONESTOPBIT), 1);
    ASSERT_EQ(port.ConfigureTimeouts(0, 100, 0, 0, 0), 1);

    std::vector<std::uint32_t> progress;
    tarvel::XmodemSender sender(port, {[&](std::uint32_t bytes) { progress.push_back(bytes); }, {}}, false);
    // Seeding with the size gives each case its own image, and the same image on every run.
    Bytes const image = interop::Image(c.size, static_cast<unsigned>(c.size));
    int const result = sender.Send(image.data(), static_cast<int>(image.size()));
    port.ClosePort();

    EXPECT_EQ(result, static_cast<int>(c.size));
    EXPECT_EQ(rx.Wait(), 0) << "rx's exit status";
    Bytes const received = interop::ReadFile(rx.Received() + "/out.bin");
    // The sizes are compared first, so a mismatch is reported readably. The bytes are then
    // compared with EXPECT_TRUE so gtest does not print the vectors.
    EXPECT_EQ(received.size(), WithFill(image).size());
    EXPECT_TRUE(received == WithFill(image)) << "the received file differs from the image";
    ASSERT_FALSE(progress.empty());
    // The last progress report counts the image's own bytes, not the fill.
    EXPECT_EQ(progress.back(), c.size);
}

// The "-c" cases have rx ask for CRC. Sum3000 leaves it out.
INSTANTIATE_TEST_SUITE_P(Lrzsz, XmodemRxInterop,
                         ::testing::Values(Case{"Crc1025", "-c -q", 1025}, Case{"Crc64KiB", "-c -q", 65536},
                                           Case{"Sum3000", "-q", 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmodemRxDamage, ABlockRxFoundDamagedIsSentAgain)
{
    if (!interop::OnPath("socat") || !interop::OnPath("rx"))
        GTEST_SKIP() << "socat and lrzsz's rx are needed (scripts/bootstrap installs them)";
    interop::ReceiverBehindSocat rx("rx -c -q out.bin");
    ASSERT_TRUE(rx.WaitForTty()) << "socat did not make its pseudo-terminal";
    // The relay counts every byte the tool writes, from 0, so the damaged byte is number 1729.
    interop::FlippingRelay relay(rx.Tty(), 1029 + 700); // inside block 2's data
    ASSERT_TRUE(relay.Ok());

    CSerialPort port;
    ASSERT_EQ(port.OpenPort(relay.ToolSide()), 1);
    ASSERT_EQ(port.ConfigurePort(38400, 8, 0, plat::NOPARITY, plat::ONESTOPBIT), 1);
    ASSERT_EQ(port.ConfigureTimeouts(0, 100, 0, 0, 0), 1);
    tarvel::XmodemSender sender(port, {}, false);
    Bytes const image = interop::Image(4 * 1024, 12);
    int const result = sender.Send(image.data(), static_cast<int>(image.size()));
    port.ClosePort();

    // Flipped confirms the damage happened. An exact file therefore means the damaged block was
    // sent again.
    EXPECT_TRUE(relay.Flipped());
    EXPECT_EQ(result, static_cast<int>(image.size()));
    EXPECT_EQ(rx.Wait(), 0) << "rx's exit status";
    // 4096 is a whole number of blocks, so rx adds no fill and the file must equal the image.
    EXPECT_TRUE(interop::ReadFile(rx.Received() + "/out.bin") == image) << "the received file differs from the image";
}
