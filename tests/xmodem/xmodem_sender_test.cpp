// The XMODEM-1K sender against a scripted receiver on the virtual line: the
// bytes on the wire, the progress it reports, its retry caps and its results.
#include "platform/virtual_line.h"
#include "serial/serial_port.h"
#include "support/scripted_peer.h"
#include "transfer/crc16.h"
#include "transfer/xmodem.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <random>

using namespace tarvel;
using namespace tarvel::xmodem;
using plat::LineEvent;
using testsupport::ByteVec;
using testsupport::Bytes;
using testsupport::ScriptedPeer;

namespace {

// The reference definition: the polynomial shifted through bit by bit.
std::uint16_t BitwiseCrc(const std::uint8_t* p, std::size_t n)
{
    // CRC-16 with polynomial 0x1021, initial value 0 and no final XOR, most significant bit first.
    // Each byte is XORed into the high half and then shifted through eight times.
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(p[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

// Low 8 bits of each mt19937 draw. A fixed seed gives the same bytes every run, so a failing case
// reproduces.
ByteVec Pattern(std::size_t n, unsigned seed = 1)
{
    std::mt19937 gen(seed);
    ByteVec v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(gen());
    return v;
}

// A receiver that frames what the sender writes: STX starts a frame of
// frameSize bytes, EOT outside a frame is an end request. Each frame and each
// EOT is answered with what the test's functions return (default ACK); other
// bytes outside frames (CAN, ACK) are kept in `loose`.
struct Receiver {
    // Hooks OnByte to every byte the sender writes. The frame size defaults to the CRC frame.
    explicit Receiver(ScriptedPeer& peer, int frameSize = FRAME_SIZE_CRC) : frameSize(frameSize)
    {
        peer.OnEachByte([this](ScriptedPeer& p, std::uint8_t b, std::uint64_t now) { OnByte(p, b, now); });
    }

    int frameSize;
    // The argument counts frames received so far, from 1 and including resends; it is not the
    // block number.
    std::function<ByteVec(int frameNo)> onFrame = [](int) { return Bytes({ACK}); };
    std::function<ByteVec(int eotNo)> onEot = [](int) { return Bytes({ACK}); };
    std::vector<ByteVec> frames;
    ByteVec loose;
    int eots = 0;

private:
    void OnByte(ScriptedPeer& p, std::uint8_t b, std::uint64_t now)
    {
        // Once a frame is open, every byte goes into it, even one equal to EOT or CAN. The answer
        // is sent at the time of the frame's last byte.
        if (!m_current.empty() || b == STX) {
            m_current.push_back(b);
            if (static_cast<int>(m_current.size()) == frameSize) {
                // Cleared after the move so the next frame starts from a known empty state.
                frames.push_back(std::move(m_current));
                m_current.clear();
                p.Send(onFrame(static_cast<int>(frames.size())), now);
            }
            return;
        }
        if (b == EOT) {
            ++eots;
            p.Send(onEot(eots), now);
            return;
        }
        loose.push_back(b);
    }
    ByteVec m_current;
};

struct XmodemSenderTest : ::testing::Test {
    plat::VirtualClock clock{0};
    plat::ScopedClock scoped{clock};
    ScriptedPeer peer;
    std::vector<std::uint32_t> progress;
    std::vector<std::string> lines;

    // A fresh peer and empty records, for the next case of a table.
    void NextCase()
    {
        // A new peer drops the previous case's scripted bytes and handlers. The clock keeps
        // running, so cases schedule from clock.NowMs().
        ScriptedPeer fresh;
        peer = std::move(fresh);
        progress.clear();
        lines.clear();
    }

    // The first callback records progress byte counts, the second the instrument's report lines.
    XmodemReports Recorder()
    {
        return {[this](std::uint32_t bytes) { progress.push_back(bytes); },
                [this](const std::string& line) { lines.push_back(line); }};
    }

    // Opens the line as the dialog does for instruments and runs one Send.
    int Run(const ByteVec& data, bool kelda517 = false) { return Run(data.data(), static_cast<int>(data.size()), kelda517); }
    // Each run builds a new virtual line on the current peer. The second timeout value is the 100
    // ms per-byte read window that the timing cases count. The port is closed before returning so
    // the next case can open it again.
    int Run(const std::uint8_t* data, int length, bool kelda517 = false)
    {
        line = std::make_unique<plat::VirtualLine>(peer);
        EXPECT_EQ(port.OpenPort(line->Path()), 1);
        EXPECT_EQ(port.ConfigureTimeouts(0, 100, 0, 0, 0), 1);
        XmodemSender sender(port, Recorder(), kelda517);
        int const r = sender.Send(data, length);
        port.ClosePort();
        return r;
    }

    std::vector<LineEvent> Events(LineEvent::Kind kind) const
    {
        std::vector<LineEvent> out;
        for (const auto& e : line->Events())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }

    CSerialPort port;
    std::unique_ptr<plat::VirtualLine> line;
};

// A frame is STX, block number, its complement, 1024 data bytes, then the check, so the payload is
// bytes 3 to 1026.
ByteVec Payload(const ByteVec& frame) { return ByteVec(frame.begin() + 3, frame.begin() + 3 + BLOCK_SIZE); }

// The CRC follows the payload, high byte first.
std::uint16_t FrameCrc(const ByteVec& frame)
{
    return static_cast<std::uint16_t>(frame[3 + BLOCK_SIZE] << 8 | frame[4 + BLOCK_SIZE]);
}

} // namespace

// 0x31C3 is the published check value of CRC-16/XMODEM for "123456789". Empty input leaves the
// initial 0, and the sizes cover odd lengths and more than one block.
TEST(Crc16XmodemTest, MatchesTheCheckValueAndTheBitwiseDefinition)
{
    auto const check = Bytes("123456789");
    EXPECT_EQ(Crc16Xmodem(check.data(), check.size()), 0x31C3);
    EXPECT_EQ(Crc16Xmodem(nullptr, 0), 0);
    for (std::size_t n : {1u, 2u, 255u, 1024u, 4099u}) {
        auto const data = Pattern(n, static_cast<unsigned>(n));
        EXPECT_EQ(Crc16Xmodem(data.data(), n), BitwiseCrc(data.data(), n)) << n << " bytes";
    }
}

// 'C' asks for CRC mode. Progress is reported once before the first block and once per
// acknowledged block. The ACK to the EOT is followed by report lines split at CR LF.
TEST_F(XmodemSenderTest, TwoFullBlocksWithCrcAndTheirProgress)
{
    peer.SendAt(0, Bytes("C"));
    Receiver rx(peer);
    rx.onEot = [](int) { return Bytes("\x06" "Flash written\r\nReady:\r\n"); };
    auto const data = Pattern(2048);

    EXPECT_EQ(Run(data), 2048);

    ASSERT_EQ(rx.frames.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const ByteVec& f = rx.frames[i];
        EXPECT_EQ(f[0], STX);
        // Block n is sent as n and 0xFF - n, so block 1 carries 0x01, 0xFE.
        EXPECT_EQ(f[1], i + 1);
        EXPECT_EQ(f[2], 0xFF - (i + 1));
        EXPECT_EQ(Payload(f), ByteVec(data.begin() + i * 1024, data.begin() + (i + 1) * 1024));
        EXPECT_EQ(FrameCrc(f), Crc16Xmodem(data.data() + i * 1024, 1024));
    }
    EXPECT_EQ(rx.eots, 1);
    EXPECT_TRUE(rx.loose.empty()) << "nothing but frames and EOT on the wire";
    EXPECT_EQ(progress, (std::vector<std::uint32_t>{0, 1024, 2048}));
    EXPECT_EQ(lines, (std::vector<std::string>{"Flash written", "Ready:"}));
}

// A 1029-byte frame splits as 1 + 8*128 + 4: one pause after its first byte, one after every
// further 128, and the last four bytes run on into the EOT.
TEST_F(XmodemSenderTest, FramesPauseOneMillisecondAfterEvery128thByte)
{
    peer.SendAt(0, Bytes("C"));
    Receiver rx(peer);
    rx.onEot = [](int) { return Bytes("\x06Ready:\r"); };
    ASSERT_EQ(Run(Pattern(1024)), 1024);

    // Bytes written between consecutive pauses, from the first frame byte on.
    std::vector<std::size_t> runs;
    std::size_t run = 0;
    for (const auto& e : line->Events()) {
        if (e.kind == LineEvent::Write) {
            run += e.bytes.size();
        } else if (e.kind == LineEvent::Sleep) {
            EXPECT_EQ(e.durationMs, 1u);
            runs.push_back(run);
            run = 0;
        }
    }
    EXPECT_EQ(runs, (std::vector<std::size_t>{1, 128, 128, 128, 128, 128, 128, 128, 128}));
    EXPECT_EQ(run, 4u + 1u) << "the last four frame bytes, then EOT";
}

// 1025 bytes give a second block with one real byte, one SUB, then zeros. Progress ends at the
// real 1025, not the padded 2048.
TEST_F(XmodemSenderTest, ShortLastBlockIsFilledWithSubThenZeros)
{
    peer.SendAt(0, Bytes("C"));
    Receiver rx(peer);
    rx.onEot = [](int) { return Bytes("\x06Ready:\r"); };
    auto const data = Pattern(1025);
    ASSERT_EQ(Run(data), 1025);

    ASSERT_EQ(rx.frames.size(), 2u);
    ByteVec expected(1024, 0);
    expected[0] = data[1024];
    expected[1] = SUB;
    EXPECT_EQ(rx.frames[1][1], 2);
    EXPECT_EQ(Payload(rx.frames[1]), expected);
    EXPECT_EQ(FrameCrc(rx.frames[1]), Crc16Xmodem(expected.data(), 1024)) << "the CRC covers the fill";
    EXPECT_EQ(progress, (std::vector<std::uint32_t>{0, 1024, 1025}));
}

// 256*1024 + 1 bytes make 257 blocks. Numbers run modulo 256, so the 256th frame carries 0 with
// complement 0xFF, and the next carries 1.
TEST_F(XmodemSenderTest, BlockNumbersWrapFrom255To0)
{
    peer.SendAt(0, Bytes("C"));
    Receiver rx(peer);
    rx.onEot = [](int) { return Bytes("\x06Ready:\r"); };
    int const length = 256 * 1024 + 1;
    ASSERT_EQ(Run(Pattern(length)), length);

    ASSERT_EQ(rx.frames.size(), 257u);
    EXPECT_EQ(rx.frames[254][1], 255);
    EXPECT_EQ(rx.frames[255][1], 0);
    EXPECT_EQ(rx.frames[255][2], 0xFF);
    EXPECT_EQ(rx.frames[256][1], 1);
    EXPECT_EQ(rx.frames[256][2], 0xFE);
    EXPECT_EQ(progress.back(), static_cast<std::uint32_t>(length));
}

// A NAK start selects the one-byte checksum, the payload sum modulo 256, so frames are one byte
// shorter but still 1K with STX. 1500 bytes need 2 frames.
TEST_F(XmodemSenderTest, NakStartGivesSumFramesStillWithStx)
{
    peer.SendAt(0, Bytes({NAK}));
    Receiver rx(peer, FRAME_SIZE_SUM);
    rx.onEot = [](int) { return Bytes("\x06Ready:\r"); };
    auto const data = Pattern(1500);
    ASSERT_EQ(Run(data), 1500);

    ASSERT_EQ(rx.frames.size(), 2u);
    EXPECT_EQ(peer.Received().size(), 2u * FRAME_SIZE_SUM + 1) << "two 1028-byte frames and EOT";
    for (const auto& f : rx.frames) {
        EXPECT_EQ(f[0], STX);
        ByteVec const payload = Payload(f);
        unsigned const sum = std::accumulate(payload.begin(), payload.end(), 0u);
        EXPECT_EQ(f[3 + BLOCK_SIZE], static_cast<std::uint8_t>(sum));
    }
}

// No data: no frame, one EOT, and only the initial progress report.
TEST_F(XmodemSenderTest, EmptyImageGoesStraightToEot)
{
    peer.SendAt(0, Bytes("C"));
    Receiver rx(peer);
    rx.onEot = [](int) { return Bytes("\x06Ready:\r"); };
    EXPECT_EQ(Run(nullptr, 0), 0);
    EXPECT_TRUE(rx.frames.empty());
    EXPECT_EQ(rx.eots, 1);
    EXPECT_EQ(progress, (std::vector<std::uint32_t>{0}));
}

// A reply to block 2 that is neither ACK, NAK nor CAN ends Send at once: no resend, no CAN, no
// EOT, and no read after the one that got the reply.
TEST_F(XmodemSenderTest, UnexpectedAnswerToABlockEndsAtOnceWithoutCancel)
{
    for (std::uint8_t answer : {std::uint8_t{'x'}, std::uint8_t{'C'}}) {
        SCOPED_TRACE(int(answer));
        NextCase();
        peer.SendAt(clock.NowMs(), Bytes("C"));
        Receiver rx(peer);
        rx.onFrame = [answer](int n) { return n == 2 ? Bytes({answer}) : Bytes({ACK}); };

        EXPECT_EQ(Run(Pattern(3000)), XMODEM_BAD_ANSWER);
        EXPECT_EQ(rx.frames.size(), 2u) << "no retry";
        EXPECT_TRUE(rx.loose.empty()) << "no CAN";
        EXPECT_EQ(rx.eots, 0);
        auto const events = line->Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, LineEvent::Read) << "nothing drained after the answer";
        EXPECT_EQ(progress, (std::vector<std::uint32_t>{0, 1024}));
    }
}

// Block 1 goes out three times and is ACKed on the third. Block 2 goes out five times unanswered,
// so 3 + 5 = 8 frames, then three CANs and a final 1600 ms read to drain.
TEST_F(XmodemSenderTest, TimedOutAnswersResendTheSameFrameUpToFiveTimes)
{
    peer.SendAt(0, Bytes("C"));
    Receiver rx(peer);
    // Block 1 answered on its third send; block 2 never.
    rx.onFrame = [](int n) { return n == 3 ? Bytes({ACK}) : ByteVec{}; };
    auto const data = Pattern(2048);

    EXPECT_EQ(Run(data), XMODEM_NOT_ACKNOWLEDGED);
    ASSERT_EQ(rx.frames.size(), 3u + 5u);
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(rx.frames[i], rx.frames[0]);
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(rx.frames[i][1], 2);
    EXPECT_EQ(rx.loose, Bytes({CAN, CAN, CAN}));
    EXPECT_EQ(progress, (std::vector<std::uint32_t>{0, 1024})) << "progress once per block, not per send";
    EXPECT_EQ(Events(LineEvent::ReadTimeout).back().durationMs, 1600u) << "input drained at the end";
}

// CAN CAN ends the transfer whether it comes instead of the start request or as a block's answer.
// The sender answers with one ACK, ignores the trailing 'z' and drains the line.
TEST_F(XmodemSenderTest, ReceiverCancelsWithTwoCans)
{
    struct Case {
        const char* name;
        bool atStart;
    };
    for (Case c : {Case{"at the start", true}, Case{"as a block's answer", false}}) {
        SCOPED_TRACE(c.name);
        NextCase();
        peer.SendAt(clock.NowMs(), c.atStart ? Bytes({CAN, CAN}) : Bytes("C"));
        Receiver rx(peer);
        rx.onFrame = [](int) { return Bytes({CAN, CAN, 'z'}); };

        EXPECT_EQ(Run(Pattern(2048)), XMODEM_CANCELLED);
        EXPECT_EQ(rx.frames.size(), c.atStart ? 0u : 1u);
        EXPECT_EQ(rx.loose, Bytes({ACK}));
        EXPECT_EQ(Events(LineEvent::ReadTimeout).back().durationMs, 1600u) << "input drained";
    }
}

// CAN and 'q' each use up a start attempt before 'C' begins. The lone CAN answering block 1 brings
// an identical resend, which is ACKed.
TEST_F(XmodemSenderTest, ALoneCanIsNotACancel)
{
    // At the start a lone CAN uses up an attempt; after a block it asks for a resend.
    peer.SendAt(0, Bytes({CAN, 'q', 'C'}));
    Receiver rx(peer);
    rx.onFrame = [](int n) { return n == 1 ? Bytes({CAN}) : Bytes({ACK}); };
    rx.onEot = [](int) { return Bytes("\x06Ready:\r"); };
    EXPECT_EQ(Run(Pattern(100)), 100);
    ASSERT_EQ(rx.frames.size(), 2u);
    EXPECT_EQ(rx.frames[0], rx.frames[1]);
}

// Silence: each of 16 attempts waits 3000 ms plus the 100 ms read window, so 16*3100 + 1600 =
// 51200 ms. Sixteen stray bytes use up the attempts at once, leaving only the 1600 ms drain.
TEST_F(XmodemSenderTest, NoStartRequestAfterSixteenAttemptsCancels)
{
    struct Case {
        const char* name;
        ByteVec chatter;
        std::uint64_t elapsedMs;
    };
    // Silence uses up 16 waits of 3000 ms (plus the 100 ms per byte of the
    // port's read window); other bytes use up attempts at once.
    for (const Case& c : {Case{"silence", {}, 16 * 3100 + 1600}, Case{"other bytes", ByteVec(16, 'x'), 1600}}) {
        SCOPED_TRACE(c.name);
        NextCase();
        std::uint64_t const start = clock.NowMs();
        if (!c.chatter.empty())
            peer.SendAt(start, c.chatter);
        Receiver rx(peer);

        EXPECT_EQ(Run(Pattern(10)), XMODEM_NO_START);
        EXPECT_EQ(rx.loose, Bytes({CAN, CAN, CAN}));
        EXPECT_TRUE(rx.frames.empty());
        EXPECT_EQ(clock.NowMs() - start, c.elapsedMs);
    }
}

// EOT is sent up to 10 times, and a NAK counts as no acknowledgement. With kelda517 set, one byte
// before the answer is read away unless it is itself ACK, so NAK then ACK still succeeds on the
// first EOT.
TEST_F(XmodemSenderTest, EotPhaseResults)
{
    struct Case {
        const char* name;
        bool kelda517;
        std::function<ByteVec(int)> onEot;
        int result;
        int eots;
    };
    const Case cases[] = {
        {"ACK at once", false, [](int) { return Bytes({ACK}); }, 1024, 1},
        {"ACK on the third EOT", false, [](int n) { return n == 3 ? Bytes({ACK}) : ByteVec{}; }, 1024, 3},
        {"never answered", false, [](int) { return ByteVec{}; }, XMODEM_EOT_NOT_ACKNOWLEDGED, 10},
        {"NAK each time", false, [](int) { return Bytes({NAK}); }, XMODEM_EOT_NOT_ACKNOWLEDGED, 10},
        // That instrument sends a byte before its answer, which is read away...
        {"KELDA517 byte before ACK", true, [](int) { return Bytes({'#', ACK}); }, 1024, 1},
        // ...unless that byte is the ACK itself.
        {"KELDA517 ACK at once", true, [](int) { return Bytes({ACK}); }, 1024, 1},
        {"KELDA517 NAK before ACK", true, [](int) { return Bytes({NAK, ACK}); }, 1024, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        peer.SendAt(clock.NowMs(), Bytes("C"));
        Receiver rx(peer);
        // The report comes once the last EOT has had its answer window.
        rx.onEot = [&, c](int n) {
            if (n == c.eots)
                peer.Send(Bytes("Ready:\r\n"), clock.NowMs(), 4000);
            return c.onEot(n);
        };

        EXPECT_EQ(Run(Pattern(1024), c.kelda517), c.result);
        EXPECT_EQ(rx.eots, c.eots);
        // Even after ten unanswered EOTs, no CAN follows.
        EXPECT_TRUE(rx.loose.empty()) << "no CAN after unanswered EOTs";
        EXPECT_EQ(lines, (std::vector<std::string>{"Ready:"})) << "the report is read in any case";
    }
}

// After the EOT's answer: CR ends a line, LF is dropped and empty lines are skipped. Reading stops
// at a "Ready:" line or after 30 s of silence, and unterminated text is dropped. Lines break every
// 999 characters (2100 gives 999, 999, 102), and a "Ready:" that begins after a forced break does
// not stop reading.
TEST_F(XmodemSenderTest, ReportLines)
{
    std::string const longLine(2100, 'L');
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::string>> report; // delay after the EOT, text
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"text, empty line, Ready:", {{0, "Erasing done\r\n\r\nReady:\r\n"}}, {"Erasing done", "Ready:"}},
        {"reader ends after Ready:", {{0, "Ready:\r\nlater\r\n"}}, {"Ready:"}},
        {"LF dropped, CR ends a line", {{0, "a\nb\rc\r"}}, {"ab", "c"}},
        {"unterminated line dropped at silence", {{0, "ok\r"}, {100, "partial"}}, {"ok"}},
        {"29.9 s apart still read", {{0, "one\r"}, {29900, "two\r"}}, {"one", "two"}},
        {"30.2 s apart ends the reader", {{0, "one\r"}, {30200, "two\r"}}, {"one"}},
        {"long line in pieces of 999", {{0, longLine + "\r"}}, {longLine.substr(0, 999), longLine.substr(999, 999), longLine.substr(1998)}},
        {"Ready: inside a long line goes on", {{0, std::string(999, 'x') + "Ready:\rend\r"}},
         {std::string(999, 'x'), "Ready:", "end"}},
        {"exactly 999 characters", {{0, std::string(999, 'y') + "\rReady:\r"}}, {std::string(999, 'y'), "Ready:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        peer.SendAt(clock.NowMs(), Bytes("C"));
        Receiver rx(peer);
        for (const auto& [delay, text] : c.report)
            peer.OnByte(EOT, Bytes(text), static_cast<std::uint32_t>(delay) + 1);

        EXPECT_EQ(Run(Pattern(10)), 10);
        EXPECT_EQ(lines, c.lines);
    }
}

// Up to five sends per block, shared between NAKs and time-outs. In the second case, frames 2 to 6
// are block 2's five sends: NAK, silence, NAK, silence, ACK.
TEST_F(XmodemSenderTest, NakAsksForTheSameBlockAgainWithinFiveSends)
{
    struct Case {
        const char* name;
        std::function<ByteVec(int frameNo)> onFrame;
        int result;
        std::size_t frames;
    };
    const Case cases[] = {
        {"NAK once", [](int n) { return n == 2 ? Bytes({NAK}) : Bytes({ACK}); }, 2048, 3},
        // Block 2: NAK, silence, NAK, silence, then ACK on its fifth send.
        {"NAK and time-outs share the sends",
         [](int n) { return n == 2 || n == 4 ? Bytes({NAK}) : n == 1 || n == 6 ? Bytes({ACK}) : ByteVec{}; }, 2048, 6},
        // A receiver that refuses the block for good is told to leave its transfer.
        {"NAK on every send", [](int n) { return n == 1 ? Bytes({ACK}) : Bytes({NAK}); }, XMODEM_NOT_ACKNOWLEDGED, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        peer.SendAt(clock.NowMs(), Bytes("C"));
        Receiver rx(peer);
        rx.onFrame = c.onFrame;
        rx.onEot = [](int) { return Bytes("\x06Ready:\r"); };
        auto const data = Pattern(2048);

        EXPECT_EQ(Run(data), c.result);
        ASSERT_EQ(rx.frames.size(), c.frames);
        // Every frame after the first is a resend of block 2.
        for (std::size_t i = 2; i < rx.frames.size(); ++i)
            EXPECT_EQ(rx.frames[i], rx.frames[1]) << "send " << i;
        if (c.result < 0) {
            EXPECT_EQ(rx.loose, Bytes({CAN, CAN, CAN}));
            EXPECT_EQ(rx.eots, 0);
        } else {
            EXPECT_TRUE(rx.loose.empty());
            EXPECT_EQ(progress, (std::vector<std::uint32_t>{0, 1024, 2048}));
        }
    }
}

// Extra 'C's and NAKs queued before the first block are dropped, so block 1 goes out once. A CAN
// pair among them still cancels before any frame.
TEST_F(XmodemSenderTest, StartRequestsQueuedBeforeTheFirstBlockAreDropped)
{
    // An instrument that repeated 'C' while nobody listened (an erase).
    struct Case {
        const char* name;
        ByteVec queued;
        int result;
        std::size_t frames;
    };
    const Case cases[] = {
        {"five more C", Bytes("CCCCCC"), 100, 1},
        {"NAKs after the C", Bytes({'C', NAK, NAK}), 100, 1},
        {"a cancel among them", Bytes({'C', 'C', CAN, CAN}), XMODEM_CANCELLED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        peer.SendAt(clock.NowMs(), c.queued);
        Receiver rx(peer);
        rx.onEot = [](int) { return Bytes("\x06Ready:\r"); };
        EXPECT_EQ(Run(Pattern(100)), c.result);
        EXPECT_EQ(rx.frames.size(), c.frames);
    }
}

// A hung-up line ends Send at the first failed read, and the sender writes nothing more. One
// report line carries the system's reason.
TEST_F(XmodemSenderTest, AFailedReadEndsTheTransferAtOnceWithTheSystemsReason)
{
    struct Case {
        const char* name;
        std::size_t hangUpAfter; // bytes written; 0: before the start request
        int result;
        std::uint64_t withinMs;
    };
    const Case cases[] = {
        {"before the start request", 0, XMODEM_NO_START, 10},
        {"inside the first frame", 500, XMODEM_NOT_ACKNOWLEDGED, 10},
        // The line is drained (one quiet read window) before the EOT.
        {"at the EOT", 2 * FRAME_SIZE_CRC + 1, XMODEM_EOT_NOT_ACKNOWLEDGED, 1700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextCase();
        std::uint64_t const start = clock.NowMs();
        if (c.hangUpAfter == 0) {
            peer.HangUpAt(start);
        } else {
            peer.SendAt(start, Bytes("C"));
            peer.HangUpAfterWritten(c.hangUpAfter);
        }
        Receiver rx(peer);

        EXPECT_EQ(Run(Pattern(2048)), c.result);
        EXPECT_LE(clock.NowMs() - start, c.withinMs) << "no waiting out time-outs on a dead line";
        EXPECT_EQ(peer.Received().size(), c.hangUpAfter) << "nothing written after the hang-up";
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("hung up"), std::string::npos) << lines[0];
    }
}
