// The virtual line and its clock, through the plat:: calls the tool uses.
#include "platform/serial_api.h"
#include "platform/virtual_line.h"
#include "abort_check.h"
#include "support/scripted_peer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace plat;
using testsupport::ByteVec;
using testsupport::Bytes;
using testsupport::ScriptedPeer;

namespace {

// Exercises the VirtualLine through the Win32-style plat:: calls the tool uses, with a
// VirtualClock starting at 1000 ms. Reads on a silent line move the clock straight to their
// deadline instead of waiting, and a ScriptedPeer schedules replies at virtual times or in answer
// to written bytes. The tests also cover exclusive opening, one-shot failures armed by FailNext,
// hang-ups that surface as errors, and line settings reaching the peer. One test runs in real time
// with another thread to show AbortComm wakes a blocked read.
HANDLE Open(const VirtualLine& line)
{
    return CreateFileA(line.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

void SetReadTimeouts(HANDLE h, DWORD multiplier, DWORD constant)
{
    COMMTIMEOUTS t;
    t.ReadTotalTimeoutMultiplier = multiplier;
    t.ReadTotalTimeoutConstant = constant;
    ASSERT_TRUE(SetCommTimeouts(h, &t));
}

struct VirtualLineTest : ::testing::Test {
    VirtualClock clock{1000};
    ScopedClock scoped{clock};
    ScriptedPeer peer;
};

} // namespace

TEST_F(VirtualLineTest, ReadTimesOutAtOnceAndAdvancesTheClockToItsDeadline)
{
    VirtualLine line(peer);
    HANDLE h = Open(line);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetReadTimeouts(h, 100, 250);
    BYTE buf[3] = {};
    DWORD got = 99;
    // ReadFile returns TRUE with a count of 0, so callers can tell a time-out from a failure only
    // by the count.
    ASSERT_TRUE(ReadFile(h, buf, 3, &got, nullptr)); // a time-out is a short read, not an error
    EXPECT_EQ(got, 0u);
    // 3 bytes × 100 ms + 250 ms puts the clock at 1550.
    EXPECT_EQ(clock.NowMs(), 1000u + 3 * 100 + 250);
    auto events = line.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, LineEvent::ReadTimeout);
    // The event is stamped when the read started and carries the whole 550 ms wait.
    EXPECT_EQ(events[0].timeMs, 1000u);
    EXPECT_EQ(events[0].durationMs, 550u);
    CloseHandle(h);
}

TEST_F(VirtualLineTest, ScheduledRepliesArriveAtTheirVirtualTimes)
{
    peer.SendAt(1040, Bytes("ab")).SendAt(1090, Bytes("c")).OnByte('?', Bytes("!"), 7);
    VirtualLine line(peer);
    HANDLE h = Open(line);
    SetReadTimeouts(h, 0, 500);
    BYTE buf[3] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buf, 3, &got, nullptr));
    EXPECT_EQ(got, 3u);
    // The read does not run to its 500 ms limit; it ends at 1090, when the third byte arrives.
    EXPECT_EQ(clock.NowMs(), 1090u); // returns as soon as the last byte is there
    EXPECT_EQ(ByteVec(buf, buf + 3), Bytes("abc"));

    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, "x?", 2, &put, nullptr));
    EXPECT_EQ(put, 2u);
    ASSERT_TRUE(ReadFile(h, buf, 1, &got, nullptr));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buf[0], '!');
    // '?' was written at 1090 and the peer answers 7 ms later, at 1097.
    EXPECT_EQ(clock.NowMs(), 1097u);
    EXPECT_EQ(peer.Received(), Bytes("x?"));
    EXPECT_EQ(line.Written(), Bytes("x?"));
    CloseHandle(h);
}

TEST_F(VirtualLineTest, SleepAdvancesTheClockTellsThePeerAndIsRecorded)
{
    peer.SendAt(1005, Bytes("z"));
    VirtualLine line(peer);
    HANDLE h = Open(line);
    SetReadTimeouts(h, 0, 0);
    // Sleep moves only virtual time, so the byte scheduled for 1005 is already waiting afterwards.
    Sleep(20);
    EXPECT_EQ(GetTickCount64(), 1020u);
    COMMTIMEOUTS none;
    // With all other read time-outs left at zero, a MAXDWORD interval makes a read return at once
    // with whatever has arrived.
    none.ReadIntervalTimeout = 0xFFFFFFFFu; // return at once with what is there
    ASSERT_TRUE(SetCommTimeouts(h, &none));
    BYTE b = 0;
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, &b, 1, &got, nullptr));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(b, 'z');
    auto events = line.Events();
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].kind, LineEvent::Sleep);
    // The Sleep event is stamped at its start, 1000, not its end.
    EXPECT_EQ(events[0].timeMs, 1000u);
    EXPECT_EQ(events[0].durationMs, 20u);
    CloseHandle(h);
}

TEST_F(VirtualLineTest, OpenIsExclusiveUntilClosed)
{
    VirtualLine line(peer);
    HANDLE first = Open(line);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // A second open of a line in use is refused with ERROR_ACCESS_DENIED.
    EXPECT_EQ(Open(line), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_NE(GetLastErrorText().find("in use"), std::string::npos);
    ASSERT_TRUE(CloseHandle(first));
    EXPECT_FALSE(CloseHandle(first)); // a stale handle reaches nothing
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Once the first handle is closed the line can be opened again.
    HANDLE again = Open(line);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    EXPECT_EQ(CreateFileA("virtual:nowhere", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(VirtualLineTest, FailNextFailsEachNamedCallOnce)
{
    VirtualLine line(peer);
    HANDLE h = Open(line);
    DCB dcb;
    COMMTIMEOUTS t;
    // The arguments are, in order, GetCommState, SetCommState, GetCommTimeouts and
    // SetCommTimeouts.
    line.FailNext(true, false, false, true);
    EXPECT_FALSE(GetCommState(h, &dcb));
    EXPECT_TRUE(SetCommState(h, &dcb));
    EXPECT_TRUE(GetCommTimeouts(h, &t));
    EXPECT_FALSE(SetCommTimeouts(h, &t));
    // Each armed failure is consumed by one call, so the repeats succeed.
    EXPECT_TRUE(GetCommState(h, &dcb));
    EXPECT_TRUE(SetCommTimeouts(h, &t));
    CloseHandle(h);
}

TEST_F(VirtualLineTest, HangUpFailsReadsAndWritesInsteadOfLookingLikeSilence)
{
    peer.SendAt(1010, Bytes("A")).HangUpAt(1050);
    VirtualLine line(peer);
    HANDLE h = Open(line);
    SetReadTimeouts(h, 0, 1000);
    BYTE buf[4] = {};
    DWORD got = 0;
    // 'A' arrives at 1010, then the hang-up at 1050 ends the read with an error before its 1000 ms
    // limit, and the count still reports the one byte received.
    EXPECT_FALSE(ReadFile(h, buf, 4, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(clock.NowMs(), 1050u);
    DWORD put = 0;
    EXPECT_FALSE(WriteFile(h, "x", 1, &put, nullptr));
    CloseHandle(h);
}

TEST_F(VirtualLineTest, ReadWithoutTimeoutOnASilentPeerFailsRatherThanHanging)
{
    VirtualLine line(peer);
    HANDLE h = Open(line);
    // All-zero time-outs mean wait forever; with nothing ever scheduled, the virtual line fails
    // the read instead of blocking.
    SetReadTimeouts(h, 0, 0);
    BYTE b = 0;
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(h, &b, 1, &got, nullptr));
    EXPECT_NE(GetLastErrorText().find("never"), std::string::npos);
    CloseHandle(h);
}

TEST_F(VirtualLineTest, LineSettingsReachThePeerAndReadBack)
{
    struct SettingsPeer : ScriptedPeer {
        // Called with the DCB each time SetCommState applies one.
        void OnLineSettings(const DCB& dcb) override { baud = dcb.BaudRate; }
        DWORD baud = 0;
    } settingsPeer;
    VirtualLine line(settingsPeer);
    HANDLE h = Open(line);
    DCB dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 115200;
    ASSERT_TRUE(SetCommState(h, &dcb));
    EXPECT_EQ(settingsPeer.baud, 115200u);
    EXPECT_EQ(line.State().BaudRate, 115200u);
    CloseHandle(h);
}

TEST(VirtualLineRealTime, AbortCommWakesABlockedReadFromAnotherThread)
{
    ScriptedPeer peer; // silent
    VirtualLine line(peer);
    HANDLE h = Open(line);
    // Runs without the fixture's VirtualClock, so the blocked read waits in real time until the
    // other thread aborts it.
    testsupport::ExpectAbortWakesABlockedRead(h);
    CloseHandle(h);
}

TEST_F(VirtualLineTest, ScriptedPeerRulesFireOnCountsBytesAndHooks)
{
    // The rules: "3" after the third byte, "e" 10 ms after every second byte, "X" for each 'x' but
    // only twice, a hook that answers '!' with "hook" 5 ms later, and a hang-up after the seventh
    // byte.
    peer.AfterWritten(3, Bytes("3"))
        .EveryWritten(2, Bytes("e"), 10)
        .OnByte('x', Bytes("X"), 0, 2)
        .OnEachByte([](ScriptedPeer& p, std::uint8_t b, std::uint64_t now) {
            if (b == '!')
                p.Send(Bytes("hook"), now, 5);
        })
        .HangUpAfterWritten(7);
    VirtualLine line(peer);
    HANDLE h = Open(line);
    SetReadTimeouts(h, 0, 100);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, "xxx!", 4, &put, nullptr));
    // At once: X (1st x), X (2nd x), 3 (third byte); the third x is past its two matches.
    BYTE buf[16] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buf, 3, &got, nullptr));
    EXPECT_EQ(ByteVec(buf, buf + got), Bytes("XX3"));
    // The immediate replies need no waiting, so the clock stays at 1000.
    EXPECT_EQ(clock.NowMs(), 1000u);
    // 10 ms later one "e" for each pair written (after bytes 2 and 4), 5 ms after "!" the hook's reply.
    ASSERT_TRUE(ReadFile(h, buf, 6, &got, nullptr));
    // "hook" arrives at 1005 and both "e"s at 1010, which is also when the read returns.
    EXPECT_EQ(ByteVec(buf, buf + got), Bytes("hookee"));
    EXPECT_EQ(clock.NowMs(), 1010u);
    ASSERT_TRUE(WriteFile(h, "abc", 3, &put, nullptr)); // the 7th byte hangs the device up
    EXPECT_TRUE(peer.HungUp());
    // Once the peer has hung up, further reads fail.
    EXPECT_FALSE(ReadFile(h, buf, 1, &got, nullptr));
    EXPECT_EQ(peer.Received(), Bytes("xxx!abc"));
    CloseHandle(h);
}
