// CSerialPort on the virtual line: the time-out rules, the flag word, the
// failure boxes and the handle's life.
#include "box_recorder.h"
#include "serial/serial_port.h"
#include "support/scripted_peer.h"

#include <gtest/gtest.h>

using namespace plat;
using testsupport::BoxRecorder;
using testsupport::ByteVec;
using testsupport::Bytes;
using testsupport::ScriptedPeer;

namespace {

// Exercises CSerialPort over a VirtualLine while a VirtualClock is installed through ScopedClock,
// so every time-out and sleep moves virtual time by an exact amount and the tests can compare
// elapsed milliseconds. A BoxRecorder captures the message boxes the port raises, and a
// ScriptedPeer plays the device at the far end. Most tests open the port through OpenAsInstrument,
// which applies the instrument's settings and then empties the line's event log. Checks read that
// log (ReadTimeout, Sleep and Write events, in order) and port fields such as m_timeouts, m_bReady
// and m_dwBytesWritten.
struct SerialPortTest : ::testing::Test {
    VirtualClock clock{0};
    ScopedClock scoped{clock};
    BoxRecorder boxes;
    ScriptedPeer peer;

    // What the dialog's OpenComPort does to the port, at 38400 8E1.
    void OpenAsInstrument(CSerialPort& port, VirtualLine& line)
    {
        ASSERT_EQ(port.OpenPort(line.Path()), 1);
        ASSERT_EQ(port.ConfigurePort(38400, 8, 0, EVENPARITY, ONESTOPBIT), 1);
        // With these time-outs a read of n bytes times out after n × 100 ms plus a constant that
        // starts at 0, so a one-byte read on a silent line waits 100 ms.
        ASSERT_EQ(port.ConfigureTimeouts(0, 100, 0, 0, 0), 1);
        ASSERT_TRUE(port.m_bReady);
        // Clearing here means every event count in a test starts after the setup calls.
        line.ClearEvents();
    }

    // Keeps the matching events in the order the line logged them.
    static std::vector<LineEvent> OfKind(const VirtualLine& line, LineEvent::Kind kind)
    {
        std::vector<LineEvent> out;
        for (const auto& e : line.Events())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }
};

} // namespace

TEST_F(SerialPortTest, ReadByteRightAfterOpeningWaits100MsAndLeavesZero)
{
    VirtualLine line(peer);
    CSerialPort port;
    OpenAsInstrument(port, line);
    // Seeded with a non-zero value so the check below shows ReadByte stores 0 on a time-out
    // instead of leaving the byte alone.
    std::uint8_t b = 0x55;
    std::uint64_t const start = clock.NowMs();
    EXPECT_EQ(port.ReadByte(&b), 0);
    EXPECT_EQ(b, 0);
    // 1 byte × 100 ms plus the initial constant of 0.
    EXPECT_EQ(clock.NowMs() - start, 100u);
    port.ClosePort();
}

TEST_F(SerialPortTest, ReadByteTimeoutLeavesItsConstantForLaterReads)
{
    VirtualLine line(peer);
    CSerialPort port;
    OpenAsInstrument(port, line);
    std::uint8_t b = 0;
    // ReadByteTimeout stores 1500 as the read constant and does not restore it, so the plain
    // ReadByte after it waits the same 1 × 100 + 1500 = 1600 ms.
    EXPECT_EQ(port.ReadByteTimeout(1500, &b), 0);
    EXPECT_EQ(port.ReadByte(&b), 0);
    auto reads = OfKind(line, LineEvent::ReadTimeout);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].durationMs, 1600u);
    EXPECT_EQ(reads[1].durationMs, 1600u);
    EXPECT_EQ(port.m_timeouts.ReadTotalTimeoutConstant, 1500u);

    // The same for ReadBuffer, and after DrainInputFast the constant is 100.
    port.DrainInputFast();
    line.ClearEvents();
    std::uint8_t buf[2];
    // A budget of 0 allows a single read attempt, so exactly one ReadTimeout event appears.
    EXPECT_EQ(port.ReadBuffer(buf, 2, 0), 0);
    reads = OfKind(line, LineEvent::ReadTimeout);
    ASSERT_EQ(reads.size(), 1u);
    // Two bytes × 100 ms plus the constant of 100 that DrainInputFast leaves behind gives 300 ms.
    EXPECT_EQ(reads[0].durationMs, 2 * 100u + 100u);
    port.ClosePort();
}

TEST_F(SerialPortTest, WriteBufferOfNothingSleepsThroughItsBudgetInTenMsSteps)
{
    VirtualLine line(peer);
    CSerialPort port;
    OpenAsInstrument(port, line);
    std::uint8_t data[1] = {0x42};
    // Zero bytes can never be accepted, so the whole 25 ms budget is spent retrying.
    EXPECT_EQ(port.WriteBuffer(data, 0, 25), 0);
    std::vector<std::pair<LineEvent::Kind, std::uint32_t>> seen;
    for (const auto& e : line.Events())
        seen.emplace_back(e.kind, e.kind == LineEvent::Sleep ? e.durationMs : std::uint32_t(e.bytes.size()));
    using K = LineEvent::Kind;
    // The 25 ms budget splits into sleeps of 10, 10 and the 5 ms remainder, with a write attempt
    // before each sleep and one more after the last, which makes four writes.
    std::vector<std::pair<LineEvent::Kind, std::uint32_t>> const expected = {
        {K::Write, 0}, {K::Sleep, 10}, {K::Write, 0}, {K::Sleep, 10}, {K::Write, 0}, {K::Sleep, 5}, {K::Write, 0}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(line.Written().empty());
    port.ClosePort();
}

TEST_F(SerialPortTest, ReadBufferOnASilentLineMakes101ReadsWith100SleepsBetween)
{
    VirtualLine line(peer);
    CSerialPort port;
    OpenAsInstrument(port, line);
    std::uint8_t data[1];
    std::uint64_t const start = clock.NowMs();
    // A 1000 ms budget spent in 10 ms sleeps gives 100 sleeps and 101 read attempts, each a
    // one-byte read timing out after 100 ms.
    EXPECT_EQ(port.ReadBuffer(data, 1, 1000), 0);
    auto const reads = OfKind(line, LineEvent::ReadTimeout);
    auto const sleeps = OfKind(line, LineEvent::Sleep);
    EXPECT_EQ(reads.size(), 101u);
    EXPECT_EQ(sleeps.size(), 100u);
    for (const auto& r : reads)
        EXPECT_EQ(r.durationMs, 100u);
    for (const auto& s : sleeps)
        EXPECT_EQ(s.durationMs, 10u);
    // 101 reads × 100 ms plus 100 sleeps × 10 ms comes to 11100 ms.
    EXPECT_EQ(clock.NowMs() - start, 101u * 100 + 1000);
    port.ClosePort();
}

TEST_F(SerialPortTest, BufferOperationsReturnWhatCameAndFailWithTheirCodes)
{
    // "xyz" arrives 250 ms in, well inside the first ReadBuffer's budget, and the hang-up at 5000
    // ms is only reached through the AdvanceTo below.
    peer.SendAt(250, Bytes("xyz")).HangUpAt(5000);
    VirtualLine line(peer);
    CSerialPort port;
    OpenAsInstrument(port, line);
    std::uint8_t data[8] = {};
    // A short read is the caller's business: 3 of 8 bytes.
    EXPECT_EQ(port.ReadBuffer(data, 8, 1000), 3);
    EXPECT_EQ(ByteVec(data, data + 3), Bytes("xyz"));
    EXPECT_EQ(port.WriteBuffer(data, 3, 0), 3);
    clock.AdvanceTo(5000);
    // After the hang-up the line reports errors instead of silence, so the buffer calls return
    // their failure codes, while WriteByte only returns 0.
    EXPECT_EQ(port.ReadBuffer(data, 1, 1000), SERIAL_READ_FAILED);
    EXPECT_EQ(port.WriteBuffer(data, 1, 1000), SERIAL_WRITE_FAILED);
    EXPECT_EQ(port.WriteByte(1), 0);
    port.ClosePort();
}

TEST_F(SerialPortTest, DrainsEndOnAQuietLineOrAtTheirBound)
{
    constexpr std::uint64_t kForGood = 60000;
    struct Case {
        const char* name;
        bool fast;
        std::uint32_t periodMs;  // a '.' this often, from firstMs until untilMs
        std::uint64_t firstMs, untilMs;
        std::size_t backlog;     // bytes waiting at once
        std::uint64_t hangUpMs;  // 0: never
        // The expected return: 0 when the line went quiet or hung up, SERIAL_LINE_NOT_QUIET when a
        // bound stopped the drain.
        int result;
        std::uint64_t endsAtMs;
        // Checked only in not-quiet cases, where it appears in NotQuietText.
        std::size_t dropped;
    };
    // Worked for the first case: dots at 500, 1500 and 2500 ms make 3 dropped bytes, and the read
    // after the last one times out at 1 × 100 + 1500 = 1600 ms, ending at 4100. In fast mode the
    // constant is 100, so dots at 0 to 950 ms (20 of them) end at 950 + 200. The hang-up case ends
    // at the hang-up time with 0.
    const Case cases[] = {
        // Gaps shorter than the read window keep the drain going until the quiet window.
        {"a byte a second, then quiet", false, 1000, 500, 3000, 0, 0, 0, 2500 + 1600, 3},
        {"chatter, then quiet", true, 50, 0, 1000, 0, 0, 0, 950 + 200, 20},
        {"a byte every 50 ms for good", true, 50, 0, kForGood, 0, 0, SERIAL_LINE_NOT_QUIET, DRAIN_LIMIT_MS, 101},
        {"a byte a second for good", false, 1000, 500, kForGood, 0, 0, SERIAL_LINE_NOT_QUIET, 5500, 6},
        // A backlog that is there all at once is bounded by its size.
        {"80 KiB waiting", true, 0, 0, 0, 80 * 1024, 0, SERIAL_LINE_NOT_QUIET, 0, DRAIN_LIMIT_BYTES},
        {"the line hangs up while talking", false, 50, 0, kForGood, 0, 1000, 0, 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t const start = clock.NowMs();
        ScriptedPeer talker;
        talker.SendEvery(Bytes("."), c.periodMs, start + c.firstMs, start + c.untilMs);
        if (c.backlog)
            talker.SendAt(start, ByteVec(c.backlog, 'x'));
        if (c.hangUpMs)
            talker.HangUpAt(start + c.hangUpMs);
        VirtualLine line(talker);
        CSerialPort port;
        OpenAsInstrument(port, line);
        // DrainInputFast and DrainInput differ here only in the read constant, and with it the
        // length of the quiet window.
        EXPECT_EQ(c.fast ? port.DrainInputFast() : port.DrainInput(), c.result);
        EXPECT_EQ(clock.NowMs() - start, c.endsAtMs);
        if (c.result == SERIAL_LINE_NOT_QUIET) {
            EXPECT_EQ(port.NotQuietText(), "The line did not go quiet: " + std::to_string(c.dropped) + " bytes in " +
                                               std::to_string(c.endsAtMs) + " ms were dropped");
        }
        // Each drain leaves its own read constant in place for the reads that follow: 100 after
        // the fast drain, 1500 after the plain one.
        EXPECT_EQ(port.m_timeouts.ReadTotalTimeoutConstant, c.fast ? 100u : 1500u);
        port.ClosePort();
    }
}

TEST_F(SerialPortTest, WritesSendExactlyTheirBytes)
{
    VirtualLine line(peer);
    CSerialPort port;
    OpenAsInstrument(port, line);
    // An empty string still counts as success, and nothing reaches the line.
    EXPECT_EQ(port.WriteString(""), 1);
    EXPECT_TRUE(line.Written().empty());
    EXPECT_EQ(port.WriteString("AT"), 1);
    // m_dwBytesWritten holds the count of the latest write only, as the one-byte write below
    // shows.
    EXPECT_EQ(port.m_dwBytesWritten, 2u);
    // 0x118 goes out as 0x18.
    EXPECT_EQ(port.WriteByte(0x118), 1); // the low 8 bits only
    EXPECT_EQ(port.m_dwBytesWritten, 1u);
    EXPECT_EQ(line.Written(), Bytes({'A', 'T', 0x18}));
    port.ClosePort();
}

TEST_F(SerialPortTest, ConfigurePortRewritesTheFlagWordWithItsMask)
{
    struct Case {
        DWORD before;
        // Only bit 0 matters and becomes the binary-mode word's parity bit (bit 1), so 3 gives the
        // same result as 1.
        DWORD parityCheck;
        DWORD after;
    };
    // Keeps fTXContinueOnXoff (bit 7), fErrorChar (bit 10) and the reserved
    // bits 15-31; sets binary and abort-on-error; the rest is cleared.
    Case const cases[] = {
        {0x00000000u, 0, 0x00004001u},
        {0xFFFFFFFFu, 0, 0xFFFFC481u | 0x4001u},
        {0xFFFFFFFFu, 1, 0xFFFFC481u | 0x4003u},
        {0x00003B7Eu, 3, 0x00004003u}, // every flow-control bit set before; only bit 0 of the check counts
        {0x00001011u, 0, 0x00004001u}, // DTR and RTS enabled before: both end disabled
    };
    // Each case gets a fresh line and port, so no state carries over between cases.
    for (const auto& c : cases) {
        VirtualLine line(peer);
        CSerialPort port;
        ASSERT_EQ(port.OpenPort(line.Path()), 1);
        DCB seeded;
        ASSERT_TRUE(GetCommState(port.m_hComm, &seeded));
        // The flags and the limit and character fields are seeded with distinct values, so the
        // checks below can show which ones ConfigurePort overwrites and which it keeps.
        seeded.flags = c.before;
        seeded.XonLim = 111;
        seeded.XoffLim = 222;
        seeded.XonChar = 1;
        seeded.XoffChar = 2;
        seeded.ErrorChar = 3;
        seeded.EofChar = 4;
        seeded.EvtChar = 5;
        ASSERT_TRUE(SetCommState(port.m_hComm, &seeded));
        // Settings chosen to differ from the instrument's 38400 8E1, so each field can be seen to
        // be written.
        ASSERT_EQ(port.ConfigurePort(115200, 7, c.parityCheck, ODDPARITY, TWOSTOPBITS), 1);
        DCB const set = line.State();
        EXPECT_EQ(set.flags, c.after) << std::hex << "before " << c.before;
        EXPECT_EQ(dcb::fDtrControl(set.flags), DTR_CONTROL_DISABLE);
        EXPECT_EQ(dcb::fRtsControl(set.flags), RTS_CONTROL_DISABLE);
        EXPECT_EQ(set.BaudRate, 115200u);
        EXPECT_EQ(set.ByteSize, 7);
        EXPECT_EQ(set.Parity, ODDPARITY);
        EXPECT_EQ(set.StopBits, TWOSTOPBITS);
        // ConfigurePort leaves the flow-control limits and special characters exactly as it found
        // them.
        EXPECT_EQ(std::vector<int>({set.XonLim, set.XoffLim, set.XonChar, set.XoffChar, set.ErrorChar,
                                    set.EofChar, set.EvtChar}),
                  std::vector<int>({111, 222, 1, 2, 3, 4, 5}));
        port.ClosePort();
    }
    // No case raised a box.
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SerialPortTest, ConfigurationFailuresShowTheirBoxAndCloseWhereTheyShould)
{
    struct Case {
        const char* name;
        bool getState, setState, getTimeouts, setTimeouts;
        const char* box;     // nullptr: no box
        const char* caption;
        bool stillOpen;
    };
    Case const cases[] = {
        {"GetCommState", true, false, false, false, "GetCommState Error", "Error", false},
        {"SetCommState", false, true, false, false, "SetCommState Error", "Error", false},
        {"GetCommTimeouts", false, false, true, false, nullptr, nullptr, true},
        {"SetCommTimeouts", false, false, false, true, "StCommTimeouts function failed", "Com Port Error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        VirtualLine line(peer);
        CSerialPort port;
        ASSERT_EQ(port.OpenPort(line.Path()), 1);
        // Arms one failure for the next call of the chosen kind only.
        line.FailNext(c.getState, c.setState, c.getTimeouts, c.setTimeouts);
        // The && short-circuits: ConfigureTimeouts runs only when ConfigurePort succeeded, so
        // state failures are met by ConfigurePort and time-out failures by ConfigureTimeouts.
        bool const configured = port.ConfigurePort(38400, 8, 0, EVENPARITY, ONESTOPBIT) &&
                                port.ConfigureTimeouts(0, 100, 0, 0, 0);
        EXPECT_FALSE(configured);
        EXPECT_FALSE(port.m_bReady);
        // Only a GetCommTimeouts failure keeps the handle open, and it alone shows no box.
        EXPECT_EQ(line.IsOpen(), c.stillOpen);
        if (c.box) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, c.box);
            EXPECT_EQ(boxes.boxes[0].caption, c.caption);
            // Every box carries the hand (error) icon and no owner window.
            EXPECT_EQ(boxes.boxes[0].type & MB_ICONMASK, MB_ICONHAND);
            EXPECT_FALSE(boxes.boxes[0].owned);
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
        }
        // ClosePort is safe to call whether the failure already closed the handle or not, and the
        // line ends closed in every case.
        port.ClosePort();
        EXPECT_FALSE(line.IsOpen());
    }
}

TEST_F(SerialPortTest, OpenPortOverAHandleItStillHoldsDoesNotLockItselfOut)
{
    VirtualLine line(peer);
    CSerialPort port;
    ASSERT_EQ(port.OpenPort(line.Path()), 1);
    line.FailNext(false, false, true, false);
    // Only m_bReady is cleared; the handle stays open, which lets the next OpenPort be tried over
    // it.
    EXPECT_EQ(port.ConfigureTimeouts(0, 100, 0, 0, 0), 0); // m_bReady cleared, handle kept
    EXPECT_TRUE(line.IsOpen());
    // OpenPort succeeds even though this object still holds the line open.
    EXPECT_EQ(port.OpenPort(line.Path()), 1);
    EXPECT_EQ(port.ConfigurePort(38400, 8, 0, EVENPARITY, ONESTOPBIT), 1);
    EXPECT_TRUE(port.m_bReady);
    port.ClosePort();
    EXPECT_FALSE(port.m_bReady);
    // The second close returns 0 because no handle is held any more.
    EXPECT_EQ(port.ClosePort(), 0); // closing a port that holds nothing does nothing
    EXPECT_FALSE(line.IsOpen());
}

TEST_F(SerialPortTest, ReadByteTimeoutWithoutAPortFailsAndLeavesTheByte)
{
    CSerialPort port;
    // m_bReady is forced on without any handle, so the call has to fail on the port itself.
    port.m_bReady = 1;
    std::uint8_t b = 0x77;
    EXPECT_EQ(port.ReadByteTimeout(100, &b), 0);
    // Unlike ReadByte, a failing ReadByteTimeout leaves the byte untouched and clears m_bReady.
    EXPECT_EQ(b, 0x77);
    EXPECT_FALSE(port.m_bReady);
    EXPECT_EQ(port.ReadByte(&b), 0);
    // ReadByte stores 0 even with no port.
    EXPECT_EQ(b, 0);
}

TEST_F(SerialPortTest, DestroyingThePortLeavesTheHandleOpen)
{
    VirtualLine line(peer);
    HANDLE h;
    {
        CSerialPort port;
        ASSERT_EQ(port.OpenPort(line.Path()), 1);
        h = port.m_hComm;
    }
    // The destructor does not close the handle, so the line stays in use until CloseHandle
    // releases it.
    EXPECT_TRUE(line.IsOpen());
    CloseHandle(h);
}
