// The serial trace: what a port opened through the plat:: calls records, on
// the virtual line and its clock, so every time in the file is exact.
#include "platform/clock.h"
#include "platform/serial_api.h"
#include "platform/serial_trace.h"
#include "platform/virtual_line.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace plat;
using testsupport::Bytes;

namespace {

namespace fs = std::filesystem;

// Checks the text the serial trace writes for handles opened through the plat:: calls on a
// VirtualLine, with a VirtualClock starting at 5000 ms so every time column can be compared
// exactly. Each test starts a trace into a file in a temporary directory, drives a handle, and
// reads the file back through Lines(). Times in the file count from the trace's opening of the
// handle, so the open at 5000 ms shows as 0.000000. TearDown stops the trace so that no test
// leaves it running for the next.
struct SerialTraceTest : ::testing::Test {
    VirtualClock clock{5000};
    ScopedClock scoped{clock};
    testsupport::ScriptedPeer peer;
    testsupport::TempDir dir{"tarvel-trace-"};
    std::string path = dir / "trace.txt";

    // Stops the trace even when an assertion ended the test early.
    void TearDown() override { StopSerialTrace(); }
    HANDLE Open(const std::string& device)
    {
        return CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    void SetTimeouts(HANDLE h, DWORD multiplier, DWORD constant)
    {
        COMMTIMEOUTS t;
        t.ReadTotalTimeoutMultiplier = multiplier;
        t.ReadTotalTimeoutConstant = constant;
        ASSERT_TRUE(SetCommTimeouts(h, &t));
    }
    // The trace's lines without the comment lines.
    std::vector<std::string> Lines()
    {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#')
                lines.push_back(line);
        return lines;
    }
};

} // namespace

TEST_F(SerialTraceTest, RecordsSettingsBurstsTimeoutsAndTheClose)
{
    ASSERT_TRUE(StartSerialTrace(path, "test", nullptr));
    // The peer answers '?' 30 ms after receiving it.
    peer.OnByte('?', Bytes("OK\r\n"), 30);
    VirtualLine line(peer);
    HANDLE h = Open(line.Path());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    DCB dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 38400;
    dcb.Parity = EVENPARITY;
    dcb.flags = 0x4001u;
    ASSERT_TRUE(SetCommState(h, &dcb));
    // An unchanged state does not add a second SETTINGS line.
    ASSERT_TRUE(SetCommState(h, &dcb)); // no change: no second line
    SetTimeouts(h, 100, 500);

    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "AT", 2, &n, nullptr));
    // The 5 ms gap is short enough that "AT" and "?" share one TX line of 3 bytes, stamped at the
    // burst's start.
    Sleep(5); // a short pause keeps the burst together
    ASSERT_TRUE(WriteFile(h, "?", 1, &n, nullptr));
    BYTE reply[8];
    // The reply lands 5 + 30 = 35 ms after the open, hence the RX time of 0.035000.
    ASSERT_TRUE(ReadFile(h, reply, 4, &n, nullptr));
    ASSERT_EQ(n, 4u);
    // One byte times out after 1 × 100 + 500 = 600 ms; the TIMEOUT line is stamped when the wait
    // ends, 35 + 600 = 635 ms.
    ASSERT_TRUE(ReadFile(h, reply, 1, &n, nullptr)); // the device is silent now
    ASSERT_EQ(n, 0u);
    ASSERT_TRUE(CloseHandle(h));

    std::vector<std::string> const expected = {
        "      0.000000  OPEN      " + line.Path(),
        "      0.000000  SETTINGS  38400 baud 8E1, parity not checked, no flow control, DTR off, RTS off",
        "      0.000000  TX            3  41 54 3F                                          |AT?|",
        "      0.035000  RX            4  4F 4B 0D 0A                                       |OK..|",
        "      0.635000  TIMEOUT   read 0 of 1 bytes, waited 600 ms (limit 600 ms)",
        "      0.635000  CLOSE",
    };
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), expected.size());
    // The open's line ends with the wall-clock time, which no test can know.
    EXPECT_EQ(lines[0].rfind(expected[0] + "  (", 0), 0u) << lines[0];
    for (std::size_t i = 1; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]);
}

TEST_F(SerialTraceTest, SplitsBurstsAtPausesTurnsAndTheSizeLimit)
{
    ASSERT_TRUE(StartSerialTrace(path, "test", nullptr));
    VirtualLine line(peer);
    HANDLE h = Open(line.Path());
    DWORD n = 0;
    WriteFile(h, "a", 1, &n, nullptr);
    // One millisecond longer than the burst gap, so 'a' is closed off as its own burst.
    Sleep(kBurstGapUs / 1000 + 1); // a pause longer than a burst's
    WriteFile(h, "b", 1, &n, nullptr);
    std::vector<BYTE> const big(kBurstMaxBytes + 10, 0x55);
    // 'b' plus the 4106-byte write make 4107 bytes; the first 4096 fill one line and the remaining
    // 11 start the next.
    WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &n, nullptr);
    CloseHandle(h);

    std::vector<std::string> counts;
    for (const auto& l : Lines())
        if (l.substr(16, 2) == "TX")
            counts.push_back(l.substr(26, 5));
    EXPECT_EQ(counts, (std::vector<std::string>{"    1", " 4096", "   11"}))
        << "'a' alone; 'b' with the big write up to the limit; the rest";
}

TEST_F(SerialTraceTest, RecordsFailuresWithTheSystemsWords)
{
    ASSERT_TRUE(StartSerialTrace(path, "test", nullptr));
    EXPECT_EQ(Open("virtual:no-such-line"), INVALID_HANDLE_VALUE);
    // Read right after the failed open, showing the trace did not disturb the caller's error text.
    std::string const reason = GetLastErrorText();
    EXPECT_FALSE(reason.empty()) << "the trace leaves the caller the system's words";

    VirtualLine line(peer);
    HANDLE h = Open(line.Path());
    SetTimeouts(h, 100, 0);
    AbortComm(h);
    BYTE b;
    DWORD n;
    EXPECT_FALSE(ReadFile(h, &b, 1, &n, nullptr));
    CloseHandle(h);

    std::vector<std::string> lines = Lines();
    // The failed open, the real open, the abort, the failed read and the close, with no SETTINGS
    // line because no state was set.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("OPEN      virtual:no-such-line"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("failed: " + reason), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("ABORT     the port was stopped"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("ERROR     ReadFile: "), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("CLOSE"), std::string::npos) << lines[4];
}

TEST_F(SerialTraceTest, NothingIsRecordedWithoutATraceOrAfterItsEnd)
{
    VirtualLine line(peer);
    HANDLE before = Open(line.Path());
    ASSERT_TRUE(StartSerialTrace(path, "test", nullptr));
    DWORD n;
    // Handles opened before the trace began are not recorded even while it runs.
    WriteFile(before, "x", 1, &n, nullptr); // opened before the trace began
    CloseHandle(before);
    StopSerialTrace();
    HANDLE after = Open(line.Path());
    WriteFile(after, "y", 1, &n, nullptr);
    CloseHandle(after);
    EXPECT_TRUE(Lines().empty());

    std::string reason;
    // An unwritable path makes StartSerialTrace return false and fill in the reason.
    EXPECT_FALSE(StartSerialTrace("/nonexistent-dir/trace.txt", "test", &reason));
    EXPECT_FALSE(reason.empty());
}
