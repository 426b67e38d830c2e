// The YMODEM sender on the virtual line against a scripted receiver: the
// bytes on the wire, the answers it takes, its result codes and progress.
#include "ymodem_peer.h"

#include "serial/serial_port.h"
#include "transfer/crc16.h"
#include "transfer/instream.h"
#include "transfer/ymodem.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

using namespace ymodemtest;
using tarvel::YmodemSender;

namespace {

// Byte i is (7i + i/251) mod 256, so the sequence does not repeat every 256 bytes; for example i =
// 251 gives (1757 + 1) mod 256 = 222.
ByteVec Pattern(std::size_t n)
{
    ByteVec v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return v;
}

// The name field is the block-0 data read as a C string up to its first zero byte.
std::string HeaderName(const Frame& f) { return std::string(reinterpret_cast<const char*>(f.data.data())); }

// The size field starts one byte past the name's terminator and runs to its own zero byte.
std::string HeaderSize(const Frame& f)
{
    std::size_t const nameEnd = HeaderName(f).size();
    return std::string(reinterpret_cast<const char*>(f.data.data()) + nameEnd + 1);
}

// The frame's check field is right for its data.
bool CheckIsRight(const Frame& f)
{
    // A two-byte check is compared as CRC-16 high byte first; a one-byte check as the low byte of
    // the sum; any other length counts as wrong.
    if (f.check.size() == 2) {
        std::uint16_t const crc = tarvel::Crc16Xmodem(f.data.data(), f.data.size());
        return f.check[0] == (crc >> 8) && f.check[1] == (crc & 0xFF);
    }
    // Summing into an unsigned and casting to a byte keeps only the low 8 bits of the sum.
    std::uint8_t const sum = static_cast<std::uint8_t>(std::accumulate(f.data.begin(), f.data.end(), 0u));
    return f.check.size() == 1 && f.check[0] == sum;
}

// A stream that fails on its second read.
class FailingStream : public tarvel::InStream {
public:
    // The first call fills the whole buffer with 0x55 and reports it full; every later call
    // returns INSTREAM_ERROR.
    int Read(std::uint8_t* buffer, int maxBytes) override
    {
        if (m_reads++ > 0)
            return tarvel::INSTREAM_ERROR;
        std::fill(buffer, buffer + maxBytes, 0x55);
        return maxBytes;
    }

private:
    int m_reads = 0;
};

struct YmodemBatchTest : ::testing::Test {
    plat::VirtualClock clock{0};
    plat::ScopedClock scoped{clock};
    // Passed to each sender built by Send; the start-character cases set it to 1 to make the
    // sender ignore NAK.
    std::uint8_t ignoreNak = 0;
    // Collects every value the sender's progress callback reports, in order; cases in a loop clear
    // it themselves.
    std::vector<std::uint64_t> progress;
    // The sender's state after the last batch.
    std::uint8_t startChar = 0, useCrc = 0, waitForAck = 0;
    bool lineNeverQuiet = false;

    // Runs one batch of data against peer, the port set up as the decoder
    // download leaves it (115200 8N1, read multiplier 100 ms).
    int Send(YmodemPeer& peer, const ByteVec& data, const char* name = "image.bin",
             tarvel::InStream* stream = nullptr)
    {
        // Each call builds a fresh line, port and sender, so cases run in a loop share only the
        // fixture fields.
        plat::VirtualLine line(peer);
        CSerialPort port;
        EXPECT_EQ(port.OpenPort(line.Path()), 1);
        EXPECT_EQ(port.ConfigurePort(115200, 8, 0, plat::NOPARITY, plat::ONESTOPBIT), 1);
        EXPECT_EQ(port.ConfigureTimeouts(0, 100, 0, 0, 0), 1);
        YmodemSender sender(port, ignoreNak, [this](std::uint64_t n) { progress.push_back(n); });
        // The header size always comes from data.size(), even when another stream is passed in and
        // the array goes unused.
        tarvel::InArray array(data.data(), static_cast<std::uint32_t>(data.size()));
        int const r = sender.YmodemSendBatch(name, data.size(), stream ? *stream : array);
        // The sender's state is copied out before the port is closed and the sender goes out of
        // scope.
        startChar = sender.m_startChar;
        useCrc = sender.m_useCrc;
        waitForAck = sender.m_waitForAck;
        lineNeverQuiet = sender.LineNeverQuiet();
        port.ClosePort();
        return r;
    }

    // Virtual time ms from now.
    std::uint64_t In(std::uint64_t ms) { return clock.NowMs() + ms; }

    // A receiver that asks once, after the sender's first drain of the line.
    void StartsWith(YmodemPeer& peer, std::uint8_t start) { peer.SendAt(In(150), {start}); }
};

} // namespace

// ---------------------------------------------------------------- checks and block 0

TEST(YmodemChecks, Crc16IsCrc16XmodemAndSumKeepsTheLowByte)
{
    // The nine ASCII digits, whose CRC-16/XMODEM is 0x31C3.
    ByteVec const check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(YmodemSender::YmodemCrc16(check.data(), 9), 0x31C3);
    // Empty input, one byte, and the two block sizes, each checked against the library CRC.
    for (std::size_t n : {0u, 1u, 128u, 1024u}) {
        ByteVec const data = Pattern(n);
        EXPECT_EQ(YmodemSender::YmodemCrc16(data.data(), static_cast<std::uint32_t>(n)),
                  tarvel::Crc16Xmodem(data.data(), n))
            << n << " bytes";
    }
    ByteVec const ff(3, 0xFF); // 765 = 0x2FD
    EXPECT_EQ(YmodemSender::YmodemSum8(ff.data(), 3), 0xFD);
}

TEST(YmodemHeader, NameIsLowerCasedWithSlashesAndSizeInDecimal)
{
    // Backslashes turn into slashes and A-Z into a-z; the size is written in decimal, up to the
    // largest 32-bit value.
    struct Case {
        std::string name;
        std::uint64_t size;
        std::string expectName, expectSize;
    } const cases[] = {
        {"C:\\Images\\TLV_ROOTFS.BIN", 1234, "c:/images/tlv_rootfs.bin", "1234"},
        {"empty.bin", 0, "empty.bin", "0"},
        // Only A-Z and '\' change; other bytes pass through as they are.
        {"Ab_\xC3\x84[Z]@.BIN", 7, "ab_\xC3\x84[z]@.bin", "7"},
        {"big.bin", 4294967295u, "big.bin", "4294967295"},
    };
    for (const Case& c : cases) {
        std::uint8_t block[128];
        // Pre-filling with 0xEE makes the zero check below prove that the builder clears every
        // byte after the size, not that the buffer happened to be zero.
        std::fill(block, block + 128, 0xEE);
        ASSERT_EQ(YmodemSender::YmodemBuildHeader(block, c.name.c_str(), c.size), 0) << c.name;
        std::string const name(reinterpret_cast<const char*>(block));
        std::string const size(reinterpret_cast<const char*>(block) + name.size() + 1);
        EXPECT_EQ(name, c.expectName);
        EXPECT_EQ(size, c.expectSize);
        // Starts at the size's terminator and checks it and every following byte up to 127.
        for (std::size_t i = name.size() + 1 + size.size(); i < 128; ++i) {
            ASSERT_EQ(block[i], 0) << c.name << " byte " << i;
        }
    }
}

TEST(YmodemHeader, NameTerminatorAndDigitsMustLeaveTheLastTwoBytesZero)
{
    // The rule the cases follow: name + terminator + size digits must come to at most 126 bytes;
    // 124 + 1 + 1 fits, 125 + 1 + 1 = 127 does not.
    struct Case {
        std::size_t nameLength;
        std::uint64_t size;
        int expect;
    } const cases[] = {
        {120, 99999, 0},                          // 120 + 1 + 5 = 126
        {120, 100000, tarvel::YMODEM_HEADER_TOO_LONG}, // 127
        {124, 0, 0},                              // 124 + 1 + 1
        {125, 0, tarvel::YMODEM_HEADER_TOO_LONG},
        {126, 0, tarvel::YMODEM_HEADER_TOO_LONG}, // terminator at byte 126
        {127, 0, tarvel::YMODEM_HEADER_TOO_LONG},
        {300, 0, tarvel::YMODEM_HEADER_TOO_LONG},
    };
    for (const Case& c : cases) {
        std::string const name(c.nameLength, 'n');
        std::uint8_t block[128];
        EXPECT_EQ(YmodemSender::YmodemBuildHeader(block, name.c_str(), c.size), c.expect)
            << c.nameLength << " + " << c.size;
        if (c.expect == 0) {
            // Only bytes 126 and 127 are checked here; the buffer is not pre-filled.
            EXPECT_TRUE(block[126] == 0 && block[127] == 0);
        }
    }
}

// ---------------------------------------------------------------- a good batch

TEST_F(YmodemBatchTest, ABatchOnTheWireWithACrcReceiver)
{
    YmodemPeer peer('C');
    StartsWith(peer, 'C');
    ByteVec const data = Pattern(1000);
    // 1000 bytes is less than 1024, so every data block is a 128-byte SOH block: 7 full ones (896
    // bytes) and an eighth holding the rest.
    ASSERT_EQ(Send(peer, data, "C:\\Images\\TLV_ROOTFS.BIN"), 0);

    // Block 0, eight 128-byte blocks numbered 1 to 8, EOT, the empty block 0.
    const auto& frames = peer.Frames();
    // Block 0, eight data blocks, EOT and the closing empty block 0.
    ASSERT_EQ(frames.size(), 11u);
    EXPECT_EQ(frames[0].type, SOH);
    EXPECT_EQ(frames[0].number, 0);
    EXPECT_EQ(HeaderName(frames[0]), "c:/images/tlv_rootfs.bin");
    EXPECT_EQ(HeaderSize(frames[0]), "1000");
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(frames[i].type, SOH) << i;
        EXPECT_EQ(frames[i].number, i);
        // The complement byte is 0xFF minus the block number.
        EXPECT_EQ(frames[i].complement, 0xFF - i);
    }
    EXPECT_TRUE(frames[9].IsEot());
    EXPECT_TRUE(frames[10].IsEmptyHeader());
    EXPECT_EQ(frames[10].data, ByteVec(128, 0));
    // Both block-0 frames and all data blocks carry a valid CRC; EOT has no check field.
    for (const Frame& f : frames)
        if (!f.IsEot()) {
            EXPECT_TRUE(CheckIsRight(f)) << "block " << int(f.number);
        }
    EXPECT_TRUE(peer.Stray().empty());

    // Block 8: 104 data bytes, then 24 SUB.
    ByteVec expect = data;
    expect.resize(1024, SUB);
    EXPECT_EQ(peer.DataBytes(), expect);
    // The sender reports after reading each chunk and once more with the total at the end; 1000
    // bytes are one chunk.
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{1000, 1000}));
    EXPECT_EQ(startChar, 'C');
    // A 'C' receiver is answered block by block; a 'G' receiver leaves this at 0.
    EXPECT_EQ(waitForAck, 1);
}

TEST_F(YmodemBatchTest, BlockSizesFollowTheDataLeft)
{
    struct Case {
        std::size_t size;
        ByteVec types; // data blocks only
        std::vector<std::uint64_t> progress;
    } const cases[] = {
        {2048, {STX, STX}, {1024, 2048, 2048}},
        {1025, {STX, SOH}, {1024, 1025, 1025}},
        {1024 + 300, {STX, SOH, SOH, SOH}, {1024, 1324, 1324}},
        {0, {}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        progress.clear();
        YmodemPeer peer('C');
        StartsWith(peer, 'C');
        ByteVec const data = Pattern(c.size);
        ASSERT_EQ(Send(peer, data), 0);
        const auto& frames = peer.Frames();
        // Plus block 0, EOT and the closing block 0; an empty file sends no data blocks.
        ASSERT_EQ(frames.size(), c.types.size() + 3);
        EXPECT_EQ(HeaderSize(frames[0]), std::to_string(c.size));
        for (std::size_t i = 0; i < c.types.size(); ++i) {
            EXPECT_EQ(frames[i + 1].type, c.types[i]) << "block " << i + 1;
        }
        EXPECT_TRUE(frames[c.types.size() + 1].IsEot());
        EXPECT_TRUE(frames[c.types.size() + 2].IsEmptyHeader());
        ByteVec const got = peer.DataBytes();
        ASSERT_GE(got.size(), c.size);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
        // Whatever follows the data in the last block is SUB fill.
        EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(c.size), got.end(),
                                [](std::uint8_t b) { return b == SUB; }));
        EXPECT_EQ(progress, c.progress);
    }
}

TEST_F(YmodemBatchTest, NakStartGivesSumBlocks)
{
    YmodemPeer peer(NAK);
    // The peer must read one-byte sums, or it would cut the sender's blocks into frames at the
    // wrong lengths.
    peer.crc = false;
    StartsWith(peer, NAK);
    ASSERT_EQ(Send(peer, Pattern(1500)), 0);
    EXPECT_EQ(useCrc, 0);
    for (const Frame& f : peer.Frames())
        if (!f.IsEot()) {
            EXPECT_EQ(f.check.size(), 1u);
            EXPECT_TRUE(CheckIsRight(f));
        }
    // 1500 = 1024 + 476, and 476 takes four SOH blocks: 3 x 128 + 92.
    EXPECT_EQ(peer.Frames().size(), 2u + 1 + 4 + 1); // 0, STX, 4 x SOH, EOT, 0
}

TEST_F(YmodemBatchTest, ChecksumBlockAnsweredWithCIsSentAgainAsCrcBlock)
{
    YmodemPeer peer(NAK);
    peer.crc = false;
    StartsWith(peer, NAK);
    peer.answer = [](const Frame& f, std::size_t index, YmodemPeer& p) -> ByteVec {
        if (index == 1) {
            // The flag is switched inside the answer, before the resend arrives, so the peer reads
            // the resend's two-byte CRC.
            p.crc = true; // from now on the receiver reads CRC blocks
            return {'C'};
        }
        return p.DefaultAnswer(f);
    };
    ASSERT_EQ(Send(peer, Pattern(200)), 0);
    const auto& frames = peer.Frames();
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[1].number, 1);
    EXPECT_EQ(frames[1].check.size(), 1u);
    EXPECT_EQ(frames[2].number, 1);
    EXPECT_EQ(frames[2].data, frames[1].data);
    EXPECT_EQ(frames[2].check.size(), 2u);
    EXPECT_TRUE(CheckIsRight(frames[2]));
    EXPECT_EQ(frames[3].number, 2);
    // The sender changes its check to CRC but keeps NAK as the recorded start character.
    EXPECT_EQ(useCrc, 1);
    EXPECT_EQ(startChar, NAK);
}

TEST_F(YmodemBatchTest, EotCountsAsTakenWhateverAnswersIt)
{
    struct Case {
        const char* what;
        ByteVec answer;     // sent at once after EOT
        std::uint64_t startAfterMs; // then the start character this much later
    } const cases[] = {
        {"NAK", {NAK}, 0},
        // The answer to EOT is awaited with a 1000-ms budget: 101 read attempts of
        // 100 ms with 10-ms pauses, 11.1 s in all on a silent line.
        {"nothing", {}, 11500},
        {"CAN", {CAN}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YmodemPeer peer('C');
        StartsWith(peer, 'C');
        // Captures the case by reference; c outlives the lambda because Send returns within the
        // same loop pass.
        peer.answer = [&c](const Frame& f, std::size_t, YmodemPeer& p) -> ByteVec {
            if (!f.IsEot())
                return p.DefaultAnswer(f);
            ByteVec reply = c.answer;
            if (c.startAfterMs == 0)
                reply.push_back('C');
            else
                p.SendAt(f.atMs + c.startAfterMs, {'C'});
            return reply;
        };
        ASSERT_EQ(Send(peer, Pattern(300)), 0);
        std::size_t eots = 0;
        for (const Frame& f : peer.Frames())
            eots += f.IsEot();
        // Exactly one EOT: none of these answers made the sender repeat it.
        EXPECT_EQ(eots, 1u);
        EXPECT_TRUE(peer.Frames().back().IsEmptyHeader());
    }
}

TEST_F(YmodemBatchTest, Block256IsNumberedZero)
{
    YmodemPeer peer('C');
    StartsWith(peer, 'C');
    // 257 STX blocks; data block 256 is frame 256, right after block 0 in frame 0.
    ASSERT_EQ(Send(peer, Pattern(257 * 1024)), 0);
    const auto& frames = peer.Frames();
    ASSERT_GE(frames.size(), 258u);
    EXPECT_EQ(frames[255].number, 255);
    // Block numbers wrap modulo 256, so block 256 carries 0 with complement 0xFF.
    EXPECT_EQ(frames[256].number, 0);
    EXPECT_EQ(frames[256].complement, 0xFF);
    EXPECT_EQ(frames[256].type, STX); // a data block, not a second block 0
    EXPECT_EQ(frames[257].number, 1);
}

TEST_F(YmodemBatchTest, StreamingReceiverGetsBlocksBackToBack)
{
    struct Case {
        const char* what;
        ByteVec afterHeader;
        ByteVec afterEot;
        std::uint32_t eotDelayMs;
    } const cases[] = {
        {"'G' alone after block 0 and after EOT", {'G'}, {'G'}, 0},
        {"'G' after block 0, ACK 'G' after EOT", {'G'}, {ACK, 'G'}, 0},
        // EOT is awaited even so: this receiver takes 300 ms to close the file.
        {"ACK 'G' 300 ms after EOT", {'G'}, {ACK, 'G'}, 300},
        {"ACK 'G' after block 0, as older receivers do", {ACK, 'G'}, {ACK, 'G'}, 0},
    };
    ByteVec const data = Pattern(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YmodemPeer peer('G');
        StartsWith(peer, 'G');
        // Index 0 is block 0; data blocks get the default, which is nothing for a 'G' receiver; a
        // delayed EOT answer is scheduled and nothing is sent at once.
        peer.answer = [&c](const Frame& f, std::size_t index, YmodemPeer& p) -> ByteVec {
            if (index == 0)
                return c.afterHeader;
            if (!f.IsEot())
                return p.DefaultAnswer(f);
            if (c.eotDelayMs == 0)
                return c.afterEot;
            p.SendAt(f.atMs + c.eotDelayMs, c.afterEot);
            return {};
        };
        ASSERT_EQ(Send(peer, data), 0);
        EXPECT_EQ(startChar, 'G');
        EXPECT_EQ(waitForAck, 0);
        const auto& frames = peer.Frames();
        // 5000 = 4 x 1024 + 904, and 904 = 7 x 128 + 8 needs eight SOH blocks.
        ASSERT_EQ(frames.size(), 1u + 4 + 8 + 1 + 1); // 0, 4 x STX, 8 x SOH (904 bytes), EOT, 0
        for (std::size_t i = 1; i + 2 < frames.size(); ++i) {
            EXPECT_EQ(frames[i].number, i);
            EXPECT_TRUE(CheckIsRight(frames[i]));
            // Nothing is waited for between streamed blocks: they go out at line rate.
            EXPECT_EQ(frames[i].atMs, frames[1].atMs) << "block " << i;
        }
        ByteVec got = peer.DataBytes();
        // DataBytes includes the SUB fill, so it is trimmed to the data's length before comparing.
        got.resize(data.size());
        EXPECT_EQ(got, data);
    }
}

TEST_F(YmodemBatchTest, StreamingReceiverCancelsWithCanCan)
{
    YmodemPeer peer('G');
    StartsWith(peer, 'G');
    peer.answer = [](const Frame& f, std::size_t, YmodemPeer& p) -> ByteVec {
        return f.number == 2 && !f.IsEot() ? ByteVec{CAN, CAN} : p.DefaultAnswer(f);
    };
    // The batch ends as cancelled with no EOT and no closing block.
    EXPECT_EQ(Send(peer, Pattern(8 * 1024)), tarvel::YMODEM_CANCELLED);
    // One CAN is taken after block 2, the second after block 3.
    EXPECT_EQ(peer.Frames().size(), 4u);
}

// ---------------------------------------------------------------- start and failures

TEST_F(YmodemBatchTest, StartCharacterRules)
{
    struct Case {
        const char* what;
        std::uint8_t ignoreNak;
        ByteVec bytes; // all arrive 150 ms after the start, after the first drain
        int expect;
        std::uint8_t expectStart;
    } const cases[] = {
        {"NAK starts a sum batch", 0, {NAK}, 0, NAK},
        {"NAK ignored, then C", 1, {NAK, NAK, NAK, 'C'}, 0, 'C'},
        {"only NAK while ignored", 1, ByteVec(12, NAK), tarvel::YMODEM_TIMEOUT, 0},
        {"nine other bytes, then G", 0, {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'G'}, 0, 'G'},
        {"ten other bytes use up the wait", 0, {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'C'},
         tarvel::YMODEM_TIMEOUT, 0},
        {"silence", 0, {}, tarvel::YMODEM_TIMEOUT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ignoreNak = c.ignoreNak;
        std::uint8_t const start = c.expectStart ? c.expectStart : 'C';
        // The peer's start matches what the sender should pick, so its default answers fit the
        // batch; time-out cases use 'C'.
        YmodemPeer peer(start);
        peer.crc = start != NAK;
        if (!c.bytes.empty())
            peer.SendAt(In(150), c.bytes);
        EXPECT_EQ(Send(peer, Pattern(100)), c.expect);
        if (c.expect == 0) {
            EXPECT_EQ(startChar, c.expectStart);
            EXPECT_TRUE(peer.Frames().back().IsEmptyHeader());
        } else {
            // On a failed start the sender writes nothing, not even block 0.
            EXPECT_EQ(peer.BytesWritten(), 0u);
        }
    }
}

TEST_F(YmodemBatchTest, AnswersToADataBlock)
{
    struct Case {
        const char* what;
        // A lone CAN is a resend, two CANs in a row cancel, and any other byte between two CANs
        // breaks the pair; ten rejections of one block give NOT_TAKEN.
        std::vector<ByteVec> answers; // to the transmissions of block 1, in turn; then ACK
        int expect;
        std::size_t transmissions;
    } const cases[] = {
        {"CAN, and CAN again to the resend", {{CAN}, {CAN}}, tarvel::YMODEM_CANCELLED, 2},
        // The second CAN comes during the purge that the first one began.
        {"CAN CAN", {{CAN, CAN}}, tarvel::YMODEM_CANCELLED, 1},
        {"one CAN is a resend", {{CAN}}, 0, 2},
        {"a byte between two CANs", {{CAN}, {NAK}, {CAN}}, 0, 4},
        {"NAK is a resend", {{NAK}, {NAK}}, 0, 3},
        {"C in CRC mode is a resend", {{'C'}}, 0, 2},
        {"ten NAKs give up", std::vector<ByteVec>(10, ByteVec{NAK}), tarvel::YMODEM_NOT_TAKEN, 10},
        {"no answer is a time-out without resend", {{}}, tarvel::YMODEM_TIMEOUT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YmodemPeer peer('C');
        StartsWith(peer, 'C');
        std::size_t block1 = 0;
        peer.answer = [&](const Frame& f, std::size_t, YmodemPeer& p) -> ByteVec {
            if (f.IsEot() || f.number != 1)
                return p.DefaultAnswer(f);
            ++block1;
            // block1 counts transmissions of block 1; each gets the next scripted answer, and any
            // transmission past the script gets ACK.
            return block1 <= c.answers.size() ? c.answers[block1 - 1] : ByteVec{ACK};
        };
        progress.clear();
        EXPECT_EQ(Send(peer, Pattern(100)), c.expect);
        EXPECT_EQ(block1, c.transmissions);
        // The chunk's progress is reported whether or not it went through.
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front(), 100u);
        if (c.expect != 0) {
            // On failure the last frame sent is a block 1 transmission: no EOT follows.
            EXPECT_TRUE(peer.Frames().back().number == 1 && !peer.Frames().back().IsEot());
        }
        // The sender never sends CAN or anything outside its frames.
        EXPECT_TRUE(peer.Stray().empty());
    }
}

TEST_F(YmodemBatchTest, ReceiverMustRepeatItsStartCharacterAfterBlockZeroAndEot)
{
    struct Case {
        const char* what;
        bool afterHeader; // else after EOT
        ByteVec instead;  // instead of "ACK start"
        int expect;
        std::size_t frames; // sent in all: nothing after the failure
    } const cases[] = {
        {"other byte after block 0", true, {ACK, 'X'}, tarvel::YMODEM_BAD_START, 1},
        {"other byte after EOT", false, {ACK, 'G'}, tarvel::YMODEM_BAD_START, 3},
        {"silence after block 0", true, {ACK}, tarvel::YMODEM_TIMEOUT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YmodemPeer peer('C');
        StartsWith(peer, 'C');
        peer.answer = [&c](const Frame& f, std::size_t index, YmodemPeer& p) -> ByteVec {
            bool const hit = c.afterHeader ? index == 0 : f.IsEot();
            return hit ? c.instead : p.DefaultAnswer(f);
        };
        std::uint64_t const before = clock.NowMs();
        EXPECT_EQ(Send(peer, Pattern(100)), c.expect);
        if (c.expect == tarvel::YMODEM_TIMEOUT) {
            // A silent line costs the full 11.1-s answer wait on the virtual clock.
            EXPECT_GE(clock.NowMs() - before, 11000u);
        }
        EXPECT_EQ(peer.Frames().size(), c.frames);
    }
}

TEST_F(YmodemBatchTest, FailuresBeforeOrWhileSendingData)
{
    {
        SCOPED_TRACE("name too long");
        YmodemPeer peer('C');
        StartsWith(peer, 'C');
        std::string const name(120, 'n');
        // 100000 has six digits, so 120 + 1 + 6 = 127 bytes is refused before anything is written.
        EXPECT_EQ(Send(peer, Pattern(100000), name.c_str()), tarvel::YMODEM_HEADER_TOO_LONG);
        EXPECT_EQ(peer.BytesWritten(), 0u);
    }
    {
        SCOPED_TRACE("stream fails");
        YmodemPeer peer('C');
        StartsWith(peer, 'C');
        FailingStream stream;
        // The header announces 4096 bytes, but the stream gives one 1024-byte chunk of 0x55 and
        // then fails.
        EXPECT_EQ(Send(peer, Pattern(4096), "x.bin", &stream), tarvel::YMODEM_STREAM_FAILED);
        EXPECT_EQ(peer.Frames().size(), 2u); // block 0 and the first chunk; no EOT
    }
}

TEST_F(YmodemBatchTest, PurgeAfterANakEndsOnHalfASecondOfQuiet)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, ByteVec>> afterNak; // sent this long after the first NAK
        int expect;
        std::size_t transmissions;
        std::uint64_t firstResendWithinMs; // of the first transmission
    };
    std::vector<std::pair<std::uint32_t, ByteVec>> naggingNaks, chatter, cancel;
    // Ten NAKs, 5 s apart, starting 5 s after the first NAK, so at least half a second of quiet
    // follows it.
    for (std::uint32_t t = 5000; t <= 50000; t += 5000)
        naggingNaks.push_back({t, {NAK}}); // as a receiver does that repeats its NAK until it gets the block
    // A byte every 100 ms for most of 8 s: the line is never quiet for 500 ms.
    for (std::uint32_t t = 100; t < 8000; t += 100)
        chatter.push_back({t, {'x'}});
    // Two CANs 200 ms into the purge cancel the batch before the block is resent.
    cancel.push_back({200, {CAN, CAN}});
    const Case cases[] = {
        {"NAK repeated every 5 s", naggingNaks, 0, 2, 700},
        // The purge stops listening after 5 s and the block goes out again.
        {"a byte every 100 ms for 8 s", chatter, 0, 2, 5300},
        {"CAN CAN during the purge", cancel, tarvel::YMODEM_CANCELLED, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        YmodemPeer peer('C');
        StartsWith(peer, 'C');
        std::vector<std::uint64_t> sends;
        peer.answer = [&](const Frame& f, std::size_t, YmodemPeer& p) -> ByteVec {
            if (f.IsEot() || f.number != 1)
                return p.DefaultAnswer(f);
            // Records when each transmission of block 1 arrived; the first is answered with NAK
            // and the case's scripted bytes, every later one with ACK.
            sends.push_back(f.atMs);
            if (sends.size() > 1)
                return {ACK};
            for (const auto& [delay, bytes] : c.afterNak)
                p.SendAt(f.atMs + delay, bytes);
            return {NAK};
        };
        EXPECT_EQ(Send(peer, Pattern(100)), c.expect);
        ASSERT_EQ(sends.size(), c.transmissions);
        if (c.transmissions > 1) {
            // The resend must come after at least 500 ms and no later than the case's bound after
            // the first transmission.
            EXPECT_LE(sends[1] - sends[0], c.firstResendWithinMs);
            EXPECT_GE(sends[1] - sends[0], 500u) << "not before half a second of quiet";
        }
        EXPECT_TRUE(peer.Stray().empty());
    }
}

TEST_F(YmodemBatchTest, ALineThatNeverGoesQuietEndsTheStartWait)
{
    YmodemPeer peer('C');
    // A byte every 50 ms for a minute, none of them a start character.
    for (std::uint64_t t = 0; t < 60000; t += 50)
        peer.SendAt(t, {'x'});
    std::uint64_t const before = clock.NowMs();
    EXPECT_EQ(Send(peer, Pattern(100)), tarvel::YMODEM_TIMEOUT);
    EXPECT_TRUE(lineNeverQuiet);
    // The start wait gives up after about 5 s of noise, not after the full minute, having written
    // nothing.
    EXPECT_GE(clock.NowMs() - before, 5000u);
    EXPECT_LE(clock.NowMs() - before, 5300u);
    EXPECT_EQ(peer.BytesWritten(), 0u);
}
