// The termios backend on pseudo-terminals, in real time. Bounds on waits are
// generous: only the order of magnitude is checked.
#ifndef _WIN32

#include "abort_check.h"
#include "box_recorder.h"
#include "pty_pair.h"
#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace plat;
using testsupport::BoxRecorder;
using testsupport::PtyPair;
using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

namespace {

// An exclusive (share 0), read-write open of an existing device.
HANDLE Open(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::vector<std::uint8_t> AllByteValues()
{
    std::vector<std::uint8_t> v;
    for (int i = 0; i < 256; ++i)
        v.push_back(static_cast<std::uint8_t>(i));
    return v;
}

Ms Since(SteadyClock::time_point start)
{
    return std::chrono::duration_cast<Ms>(SteadyClock::now() - start);
}

} // namespace

TEST(PtyLine, BothLineSettingsCarryEveryByteValueBothWays)
{
    struct Case {
        const char* name;
        DWORD baud;
        BYTE parity;
        speed_t speed;
    };
    Case const cases[] = {
        {"instruments 38400 8E1", 38400, EVENPARITY, B38400},
        {"decoder board 115200 8N1", 115200, NOPARITY, B115200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxRecorder boxes;
        PtyPair pty;
        ASSERT_TRUE(pty.Ok());
        CSerialPort port;
        ASSERT_EQ(port.OpenPort(pty.SlavePath()), 1) << GetLastErrorText();
        ASSERT_EQ(port.ConfigurePort(c.baud, 8, 0, c.parity, ONESTOPBIT), 1) << GetLastErrorText();
        // The read loop below collects bytes until all have arrived, so a read that returns early
        // only costs an extra pass.
        ASSERT_EQ(port.ConfigureTimeouts(0, 100, 0, 0, 0), 1);

        termios const t = pty.SlaveSettings();
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        // A pseudo-terminal frames nothing: its driver holds CS8 without
        // parity, and the parity asked for is read back from the DCB.
        EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
        EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_iflag & (INPCK | IXON | IXOFF | ICRNL | ISTRIP), 0u); // parity sent but not checked
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);

        // The requested parity survives in the DCB, not in termios.
        DCB dcb;
        ASSERT_TRUE(GetCommState(port.m_hComm, &dcb));
        EXPECT_EQ(dcb.BaudRate, c.baud);
        EXPECT_EQ(dcb.Parity, c.parity);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        // Parity is set for sending but not checked on receipt, which matches INPCK being clear
        // above.
        EXPECT_EQ(dcb::fParity(dcb.flags), 0u);
        EXPECT_EQ(dcb::fDtrControl(dcb.flags), DTR_CONTROL_DISABLE);
        EXPECT_EQ(dcb::fRtsControl(dcb.flags), RTS_CONTROL_DISABLE);
        EXPECT_EQ(dcb::fOutX(dcb.flags) | dcb::fInX(dcb.flags) | dcb::fOutxCtsFlow(dcb.flags), 0u);

        auto const values = AllByteValues();
        // One byte of every value, so any translation or stripped high bit shows as a mismatch.
        EXPECT_EQ(port.WriteBuffer(values.data(), 256, 0), 256);
        EXPECT_EQ(pty.ReadMaster(256), values);

        ASSERT_TRUE(pty.WriteMaster(values));
        std::vector<std::uint8_t> got(256);
        DWORD n = 0;
        // ReadBuffer may return fewer bytes than asked for. The loop collects them until all 256
        // are there, and a non-positive return stops the test instead of looping forever.
        while (n < 256) {
            int const r = port.ReadBuffer(got.data() + n, 256 - n, 0);
            ASSERT_GT(r, 0);
            n += static_cast<DWORD>(r);
        }
        EXPECT_EQ(got, values);
        EXPECT_TRUE(boxes.boxes.empty());
        port.ClosePort();
    }
}

TEST(PtyLine, SecondOpenFailsAndCloseLeavesTheDeviceAsFound)
{
    BoxRecorder boxes;
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    // This handle holds the line while the second open is tried.
    HANDLE first = Open(pty.SlavePath());
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastErrorText();

    CSerialPort second;
    EXPECT_EQ(second.OpenPort(pty.SlavePath()), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_NE(GetLastErrorText().find("in use by another program"), std::string::npos) << GetLastErrorText();
    // Configuring the port that failed to open raises exactly one box; the recorder shows it was
    // the only one.
    EXPECT_EQ(second.ConfigurePort(38400, 8, 0, EVENPARITY, ONESTOPBIT), 0);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"GetCommState Error"});
    EXPECT_FALSE(second.m_bReady);

    // Once the first handle is closed, the tty's exclusive flag must be clear. Where the platform
    // has TIOCGEXCL, this is read through the test's own slave descriptor.
    ASSERT_TRUE(CloseHandle(first));
#ifdef TIOCGEXCL
    int exclusive = -1;
    ASSERT_EQ(ioctl(pty.Slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
#endif
    HANDLE again = Open(pty.SlavePath());
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << GetLastErrorText();
    CloseHandle(again);
}

TEST(PtyLine, ReadTimeoutLastsWhatTheTimeoutsSay)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    HANDLE h = Open(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS t;
    // The total read timeout is the multiplier times the bytes asked for, plus the constant: 100 x
    // 3 + 200 = 500 ms. The bound of 490 leaves 10 ms for clock granularity.
    t.ReadTotalTimeoutMultiplier = 100;
    t.ReadTotalTimeoutConstant = 200;
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    std::uint8_t buf[3];
    // Starts at 7, so a count that the call never wrote would show.
    DWORD got = 7;
    auto const start = SteadyClock::now();
    // A read that times out still succeeds, with 0 bytes.
    ASSERT_TRUE(ReadFile(h, buf, 3, &got, nullptr));
    Ms const waited = Since(start);
    EXPECT_EQ(got, 0u);
    EXPECT_GE(waited.count(), 490); // 3 x 100 + 200
    EXPECT_LT(waited.count(), 3000);

    // Bytes that arrive end the read early, as soon as all are there: far
    // sooner than the 3 s this read may wait.
    t.ReadTotalTimeoutConstant = 2700;
    // The limit is now 100 x 3 + 2700 = 3000 ms.
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    std::thread device([&] {
        std::this_thread::sleep_for(Ms(50));
        pty.WriteMaster({'o', 'k', '!'});
    });
    auto const again = SteadyClock::now();
    ASSERT_TRUE(ReadFile(h, buf, 3, &got, nullptr));
    device.join();
    EXPECT_EQ(got, 3u);
    // The bound of 2.5 s lies well below the 3 s limit.
    EXPECT_LT(Since(again).count(), 2500);
    CloseHandle(h);
}

TEST(PtyLine, FarSideClosingFailsReadsInsteadOfLookingLikeSilence)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    HANDLE h = Open(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS t;
    // The timeout is long enough that a read returning as if the line were silent would take 20 s.
    t.ReadTotalTimeoutConstant = 20000;
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    // Closing the master before the read hangs up the line; the read must fail within 10 s.
    pty.CloseMaster();
    std::uint8_t b = 0;
    DWORD got = 0;
    auto const start = SteadyClock::now();
    EXPECT_FALSE(ReadFile(h, &b, 1, &got, nullptr));
    EXPECT_LT(Since(start).count(), 10000);
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED) << GetLastErrorText();
    CloseHandle(h);
}

TEST(PtyLine, AbortCommWakesABlockedRead)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    HANDLE h = Open(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    testsupport::ExpectAbortWakesABlockedRead(h);
    CloseHandle(h);
}

TEST(PtyLine, PermissionDeniedSuggestsTheDialoutGroup)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to open the line as another user";
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    int out[2];
    // The pipe carries the child's error text back, because the child's own expectations would not
    // reach the parent's result.
    ASSERT_EQ(pipe(out), 0);
    pid_t const child = fork();
    if (child == 0) {
        // An ordinary user outside the terminal's group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        Open(pty.SlavePath());
        std::string const text = GetLastErrorText();
        (void)!write(out[1], text.data(), text.size());
        _exit(0);
    }
    // Closing the parent's write end lets the read loop see end-of-file once the child exits.
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(text.find("Permission denied: is the user in the dialout group?"), std::string::npos) << text;
}

TEST(PtyLine, OpenFailuresNameTheirReason)
{
    struct Case {
        const char* path;
        DWORD code;
        const char* text;
    };
    // A missing path maps to file-not-found and a device that is not a terminal maps to invalid
    // parameter.
    Case const cases[] = {
        {"/nonexistent/ttyUSB9", ERROR_FILE_NOT_FOUND, "No such file"},
        {"/dev/null", ERROR_INVALID_PARAMETER, "not a serial device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Open(c.path), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.code) << c.path;
        EXPECT_NE(GetLastErrorText().find(c.text), std::string::npos) << GetLastErrorText();
        // The error text must also name the path that failed to open.
        EXPECT_NE(GetLastErrorText().find(c.path), std::string::npos) << GetLastErrorText();
    }
}

#endif
