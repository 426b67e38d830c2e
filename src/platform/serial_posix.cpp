// The system serial driver on POSIX: termios on a tty device.
//
// The port is opened O_NOCTTY (it never becomes our controlling terminal) and
// exclusively: TIOCEXCL stops other openers that lack privilege, and an
// advisory flock stops every cooperating opener, root included, so a second
// CreateFileA fails as it does on Windows. Both are released on close, so a
// probe leaves the device as it found it.
//
// Reads poll() against a monotonic deadline; an eventfd in the same poll lets
// AbortComm wake a blocked read or write from another thread. A device that
// has gone away (hang-up, EIO) fails the read instead of looking like silence.
#include "platform/process.h"
#include "platform/serial_api.h"
#include "platform/serial_device.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace plat {
namespace {

// Pairs a Win32 BaudRate number with its termios speed constant.
struct BaudEntry {
    DWORD rate;
    speed_t code;
};
// Only these exact rates can be set. For example, 9600 maps to B9600, but 250000 is not listed, so
// SetCommState fails with ERROR_INVALID_PARAMETER.
constexpr BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000},
};

// Linear search by rate; false for any rate not in kBauds.
bool SpeedFor(DWORD rate, speed_t& code)
{
    for (const auto& e : kBauds)
        if (e.rate == rate) {
            code = e.code;
            return true;
        }
    return false;
}

// Reverse lookup. A speed outside the table, B0 for one, reaches GetCommState as a BaudRate of 0.
DWORD RateFor(speed_t code)
{
    for (const auto& e : kBauds)
        if (e.code == code)
            return e.rate;
    return 0;
}

// The Win32 code closest to errno, for callers that test GetLastError.
DWORD CodeFor(int err)
{
    // flock contention (EWOULDBLOCK) and EBUSY land on ERROR_ACCESS_DENIED together with the
    // permission errors. Any errno not listed becomes ERROR_GEN_FAILURE.
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK: return ERROR_ACCESS_DENIED;
    case EINVAL:
    case ENOTTY: return ERROR_INVALID_PARAMETER;
    case EIO:
    case EPIPE: return ERROR_DEVICE_NOT_CONNECTED;
    default: return ERROR_GEN_FAILURE;
    }
}

// Fails with "<operation> <path>: <system text>[: <hint>]".
bool FailErrno(const std::string& what, int err)
{
    // For example, EACCES on "CreateFile /dev/ttyUSB0" gives "CreateFile /dev/ttyUSB0: Permission
    // denied: is the user in the dialout group?" with ERROR_ACCESS_DENIED.
    std::string text = what + ": " + std::strerror(err);
    if (err == EACCES || err == EPERM)
        text += ": is the user in the dialout group?";
    else if (err == EBUSY || err == EWOULDBLOCK)
        text += ": the port is in use by another program";
    SetLastErrorText(CodeFor(err), text);
    return false;
}

// Returns false so that callers can write return FailWith(...).
bool FailWith(DWORD code, const std::string& text)
{
    SetLastErrorText(code, text);
    return false;
}

// Unix98 pseudo-terminal slaves have majors 136 to 143.
bool IsPseudoTerminal(int fd)
{
    struct stat st {};
    // An fstat failure or a device that is not a character device counts as no pseudo-terminal.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    unsigned const m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

// A UUCP-style lock file (LCK..ttyUSB0) of a live process: terminal
// programs that do not take flock still claim the line this way.
bool HeldByLockFile(const std::string& path)
{
    // "/dev/ttyUSB0" gives "ttyUSB0", so the file looked for is LCK..ttyUSB0. With no slash, npos
    // + 1 wraps to 0 and the whole path is used.
    std::string const name = path.substr(path.find_last_of('/') + 1);
    for (const char* dir : {"/run/lock/", "/var/lock/"}) {
        int const fd = open((std::string(dir) + "LCK.." + name).c_str(), O_RDONLY | O_CLOEXEC);
        // A missing or unreadable lock file in one directory is no claim; the next directory is
        // tried.
        if (fd < 0)
            continue;
        // At most 31 bytes are read into a zeroed buffer, so it stays NUL-terminated for strtol.
        char buf[32] = {};
        ssize_t const n = read(fd, buf, sizeof buf - 1);
        close(fd);
        long pid = 0;
        // Exactly sizeof(int) bytes not starting with a digit are a binary pid in native byte
        // order. Anything else is read as text, where strtol skips leading blanks: "  1234\n"
        // gives 1234.
        if (n == static_cast<ssize_t>(sizeof(int)) && !std::isdigit(static_cast<unsigned char>(buf[0]))) {
            int binary = 0; // the old binary form
            std::memcpy(&binary, buf, sizeof binary);
            pid = binary;
        } else if (n > 0) {
            pid = std::strtol(buf, nullptr, 10);
        }
        // Our own lock does not count. An empty or unparsable file yields pid 0, which
        // ProcessAlive treats as not running.
        if (pid != CurrentProcessId() && ProcessAlive(pid))
            return true;
    }
    return false;
}

using SteadyClock = std::chrono::steady_clock;

int MsUntil(SteadyClock::time_point deadline)
{
    // duration_cast truncates, so 2.6 ms left becomes 2. Adding 1 makes that 3, so poll does not
    // wake just before the deadline. A passed deadline gives 0, and the cap keeps the value within
    // an int.
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<long long>(left + 1, 1 << 30));
}

class PosixDevice : public SerialDevice {
public:
    // Takes ownership of both descriptors; Release closes them.
    PosixDevice(std::string path, int fd, int wakeFd, bool pseudo)
        : m_path(std::move(path)), m_fd(fd), m_wake(wakeFd), m_pseudo(pseudo)
    {
        m_shadow.DCBlength = sizeof(DCB);
    }
    // Runs without m_io. After Close, m_fd is -1 and Release does nothing.
    ~PosixDevice() override { Release(); }

    // Builds the block from the live termios and modem lines. Fields termios cannot hold (XonLim,
    // EofChar and the like) come from m_shadow. fBinary is always reported as 1.
    bool GetState(DCB& dcb) override
    {
        std::lock_guard io(m_io);
        termios t{};
        if (tcgetattr(m_fd, &t) != 0)
            return FailErrno("GetCommState " + m_path, errno);
        dcb = m_shadow;
        dcb.BaudRate = RateFor(cfgetospeed(&t));
        switch (t.c_cflag & CSIZE) {
        case CS5: dcb.ByteSize = 5; break;
        case CS6: dcb.ByteSize = 6; break;
        case CS7: dcb.ByteSize = 7; break;
        default: dcb.ByteSize = 8; break;
        }
        dcb.Parity = ParityOf(t.c_cflag);
        dcb.StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
        DWORD f = dcb.flags;
        f = dcb::With(f, 0, 1, 1);
        f = dcb::With(f, 1, 1, (t.c_iflag & INPCK) ? 1 : 0);
        // SetState forced 8 data bits and no parity on a pseudo-terminal. Once a SetState has
        // succeeded, the values it was asked for are reported instead.
        if (m_pseudo && m_stateSet) {
            dcb.ByteSize = m_shadow.ByteSize;
            dcb.Parity = m_shadow.Parity;
            f = dcb::With(f, 1, 1, dcb::fParity(m_shadow.flags));
        }
        f = dcb::With(f, 2, 1, (t.c_cflag & CRTSCTS) ? 1 : 0);
        f = dcb::With(f, 8, 1, (t.c_iflag & IXON) ? 1 : 0);
        f = dcb::With(f, 9, 1, (t.c_iflag & IXOFF) ? 1 : 0);
        // If TIOCMGET fails, the DTR and RTS fields keep whatever m_shadow holds.
        int lines = 0;
        if (ioctl(m_fd, TIOCMGET, &lines) == 0) {
            // A DTR handshake is kept as it was asked; otherwise the live line decides. For
            // example, shadow DTR_CONTROL_ENABLE with the line low reports DTR_CONTROL_DISABLE.
            // With CRTSCTS on, the asked fRtsControl stays.
            if (dcb::fDtrControl(f) != DTR_CONTROL_HANDSHAKE)
                f = dcb::With(f, 4, 2, (lines & TIOCM_DTR) ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE);
            if ((t.c_cflag & CRTSCTS) == 0)
                f = dcb::With(f, 12, 2, (lines & TIOCM_RTS) ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE);
        }
        dcb.flags = f;
        dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
        dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
        return true;
    }

    bool SetState(const DCB& dcb) override
    {
        std::lock_guard io(m_io);
        std::string const what = "SetCommState " + m_path;
        termios t{};
        // Every field is checked before anything is applied, so a rejected DCB leaves the port as
        // it was.
        if (tcgetattr(m_fd, &t) != 0)
            return FailErrno(what, errno);
        speed_t speed{};
        if (!SpeedFor(dcb.BaudRate, speed))
            return FailWith(ERROR_INVALID_PARAMETER, what + ": baud rate " + std::to_string(dcb.BaudRate) +
                                                         " is not supported");
        tcflag_t size = 0;
        switch (dcb.ByteSize) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default:
            return FailWith(ERROR_INVALID_PARAMETER,
                            what + ": " + std::to_string(dcb.ByteSize) + " data bits are not supported");
        }
        if (dcb.Parity > SPACEPARITY)
            return FailWith(ERROR_INVALID_PARAMETER, what + ": unknown parity " + std::to_string(dcb.Parity));
        // termios has one stop-bit flag, CSTOPB. Both 2 stop bits and 1.5 stop bits (allowed only
        // with 5 data bits) map to it.
        if (dcb.StopBits != ONESTOPBIT && dcb.StopBits != TWOSTOPBITS &&
            !(dcb.StopBits == ONE5STOPBITS && dcb.ByteSize == 5))
            return FailWith(ERROR_INVALID_PARAMETER, what + ": unsupported stop bits");

        // cfmakeraw drops echo, line editing and signal characters. The framing flags are then
        // cleared and rebuilt from the DCB alone.
        cfmakeraw(&t);
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        // CREAD enables the receiver; CLOCAL ignores carrier, so reads and writes do not depend on
        // a modem's DCD.
        t.c_cflag |= size | CREAD | CLOCAL;
        switch (dcb.Parity) {
        case ODDPARITY: t.c_cflag |= PARENB | PARODD; break;
        case EVENPARITY: t.c_cflag |= PARENB; break;
        // With CMSPAR the parity bit is fixed: PARODD makes it always 1 (mark), and without PARODD
        // it is always 0 (space).
        case MARKPARITY: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case SPACEPARITY: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
        }
        if (dcb.StopBits != ONESTOPBIT)
            t.c_cflag |= CSTOPB;
        t.c_iflag &= ~(INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF | IXANY);
        if (dcb::fParity(dcb.flags) && dcb.Parity != NOPARITY)
            t.c_iflag |= INPCK;
        // termios' single CRTSCTS covers both directions, so either a CTS output flow or an RTS
        // handshake turns it on.
        if (dcb::fOutxCtsFlow(dcb.flags) || dcb::fRtsControl(dcb.flags) == RTS_CONTROL_HANDSHAKE)
            t.c_cflag |= CRTSCTS;
        if (dcb::fOutX(dcb.flags))
            t.c_iflag |= IXON;
        if (dcb::fInX(dcb.flags))
            t.c_iflag |= IXOFF;
        t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
        t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
        // read() returns at once with whatever has arrived; Read does all waiting with poll and
        // its own deadlines.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        if (m_pseudo) {
            // A pseudo-terminal has no wire to frame: its driver holds 8 data
            // bits without parity and refuses anything else. The settings
            // asked for are kept for GetCommState.
            t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR);
            t.c_cflag |= CS8;
            t.c_iflag &= ~INPCK;
        }
        // TCSANOW applies the settings at once, without waiting for queued output to drain.
        if (tcsetattr(m_fd, TCSANOW, &t) != 0)
            return FailErrno(what, errno);
        // tcsetattr succeeds when any part was applied: check the framing took.
        termios now{};
        // The compare is against t after the pseudo-terminal changes, so the forced CS8 there does
        // not count as a refusal. A driver that dropped CMSPAR, say, shows a mismatch and fails.
        tcflag_t const framing = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
        if (tcgetattr(m_fd, &now) != 0)
            return FailErrno(what, errno);
        if ((now.c_cflag & framing) != (t.c_cflag & framing) || cfgetospeed(&now) != speed)
            return FailWith(ERROR_INVALID_PARAMETER, what + ": the device does not take " +
                                                         std::to_string(dcb.BaudRate) +
                                                         " baud with these framing settings");
        // DTR goes up for both ENABLE and HANDSHAKE, and RTS for every mode but DISABLE. If a line
        // fails here, the termios settings are already applied but m_shadow is not updated.
        if (!SetModemLine(TIOCM_DTR, dcb::fDtrControl(dcb.flags) != DTR_CONTROL_DISABLE, what) ||
            !SetModemLine(TIOCM_RTS, dcb::fRtsControl(dcb.flags) != RTS_CONTROL_DISABLE, what))
            return false;
        // m_shadow, m_stateSet and m_raw change only after every step has succeeded. m_raw is set
        // because cfmakeraw was already applied.
        m_shadow = dcb;
        m_stateSet = true;
        m_raw = true;
        return true;
    }

    // The time-outs live only in memory; Read and Write apply them on each call.
    bool GetTimeouts(COMMTIMEOUTS& timeouts) override
    {
        std::lock_guard io(m_io);
        timeouts = m_timeouts;
        return true;
    }

    bool SetTimeouts(const COMMTIMEOUTS& timeouts) override
    {
        std::lock_guard io(m_io);
        m_timeouts = timeouts;
        return true;
    }

    bool Read(BYTE* buffer, DWORD n, DWORD* got) override
    {
        // m_io is held for the whole read, so another Read, Write or Close on this device waits.
        // Abort does not take it.
        std::lock_guard io(m_io);
        *got = 0;
        std::string const what = "ReadFile " + m_path;
        if (!EnsureRaw(what))
            return false;
        // Computed per call from n. For example, multiplier 10, constant 100 and n = 50 give a 600
        // ms deadline.
        ReadLimits const limits = ReadLimitsFor(m_timeouts, n);
        auto const start = SteadyClock::now();
        auto const deadline = start + std::chrono::milliseconds(limits.totalMs);
        SteadyClock::time_point lastByte{};
        while (*got < n) {
            // An abort that came earlier fails the read even when data is waiting.
            if (Aborted())
                return FailWith(ERROR_OPERATION_ABORTED, what + ": aborted");
            // -1 makes poll wait with no limit, until data, a hang-up or the wake descriptor.
            int waitMs = -1;
            if (limits.immediate)
                waitMs = 0;
            else {
                if (limits.hasTotal)
                    waitMs = MsUntil(deadline);
                // The earlier of the two limits wins. For example, interval 20 ms with the last
                // byte 5 ms ago and 500 ms of total left makes the wait about 16 ms.
                if (limits.intervalMs != 0 && *got > 0) {
                    int const gap = MsUntil(lastByte + std::chrono::milliseconds(limits.intervalMs));
                    waitMs = waitMs < 0 ? gap : std::min(waitMs, gap);
                }
            }
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
            int const ready = poll(fds, 2, waitMs);
            if (ready < 0) {
                // The wait is worked out again from the deadlines, so a signal does not stretch
                // the time-out.
                if (errno == EINTR)
                    continue;
                return FailErrno(what, errno);
            }
            // The wake descriptor is looked at before the data, so an abort wins over bytes that
            // arrive at the same moment.
            if (fds[1].revents & POLLIN)
                return FailWith(ERROR_OPERATION_ABORTED, what + ": aborted");
            // Returns true with *got below n. In immediate mode, this is how the loop ends once
            // nothing more is waiting.
            if (ready == 0)
                break; // the time-out: a short read
            if (fds[0].revents & POLLNVAL)
                return FailWith(ERROR_INVALID_HANDLE, what + ": the device is closed");
            if (fds[0].revents & POLLIN) {
                // The descriptor is O_NONBLOCK, so this read never blocks. An EAGAIN after POLLIN
                // simply loops.
                ssize_t const r = read(m_fd, buffer + *got, n - *got);
                if (r > 0) {
                    *got += static_cast<DWORD>(r);
                    lastByte = SteadyClock::now();
                    continue;
                }
                if (r < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (r < 0)
                    return FailErrno(what, errno);
                // Readable but nothing to read: the device has hung up.
                return FailWith(ERROR_DEVICE_NOT_CONNECTED, what + ": the device hung up");
            }
            // A hang-up or error with no readable data left.
            if (fds[0].revents & (POLLHUP | POLLERR))
                return FailWith(ERROR_DEVICE_NOT_CONNECTED, what + ": the device hung up");
        }
        return true;
    }

    bool Write(const BYTE* buffer, DWORD n, DWORD* written) override
    {
        std::lock_guard io(m_io);
        *written = 0;
        std::string const what = "WriteFile " + m_path;
        if (!EnsureRaw(what))
            return false;
        // Both write totals at 0 means no limit; the write waits until the driver has taken every
        // byte.
        bool const hasTotal = m_timeouts.WriteTotalTimeoutMultiplier != 0 || m_timeouts.WriteTotalTimeoutConstant != 0;
        auto const deadline = SteadyClock::now() +
                              std::chrono::milliseconds(std::uint64_t(m_timeouts.WriteTotalTimeoutMultiplier) * n +
                                                        m_timeouts.WriteTotalTimeoutConstant);
        while (*written < n) {
            if (Aborted())
                return FailWith(ERROR_OPERATION_ABORTED, what + ": aborted");
            // A non-blocking write takes as much as the driver's queue has room for.
            ssize_t const r = write(m_fd, buffer + *written, n - *written);
            if (r > 0) {
                *written += static_cast<DWORD>(r);
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            // A zero-byte write or EAGAIN falls through to the wait below.
            if (r < 0 && errno != EAGAIN)
                return FailErrno(what, errno);
            // The driver's queue is full: wait until it takes more.
            pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wake, POLLIN, 0}};
            int const ready = poll(fds, 2, hasTotal ? MsUntil(deadline) : -1);
            if (ready < 0 && errno != EINTR)
                return FailErrno(what, errno);
            if (fds[1].revents & POLLIN)
                return FailWith(ERROR_OPERATION_ABORTED, what + ": aborted");
            if (ready == 0)
                break; // write time-out: a short write
            // Counts as a hang-up only when the port is not writable as well.
            if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLOUT))
                return FailWith(ERROR_DEVICE_NOT_CONNECTED, what + ": the device hung up");
        }
        return true;
    }

    bool Abort() override
    {
        std::uint64_t const one = 1;
        // The eventfd counter is never read back, so the descriptor stays readable until Release.
        // That is why every later Read and Write fails as well.
        return write(m_wake, &one, sizeof one) == sizeof one;
    }

    bool Close() override
    {
        // Wakes a Read or Write blocked in poll so that it gives up m_io; without this, the lock
        // below could wait forever.
        Abort();
        std::lock_guard io(m_io);
        return Release();
    }

private:
    static BYTE ParityOf(tcflag_t c)
    {
        // The inverse of SetState's parity switch.
        if (!(c & PARENB))
            return NOPARITY;
        if (c & CMSPAR)
            return (c & PARODD) ? MARKPARITY : SPACEPARITY;
        return (c & PARODD) ? ODDPARITY : EVENPARITY;
    }

    // Raw bytes from the first read or write on. Opening alone changes
    // nothing, so a probe leaves a port (even a console) as it found it.
    bool EnsureRaw(const std::string& what)
    {
        // Only the first read or write pays for the tcsetattr; SetState also counts as raw.
        if (m_raw)
            return true;
        termios t{};
        if (tcgetattr(m_fd, &t) != 0)
            return FailErrno(what, errno);
        cfmakeraw(&t);
        t.c_cflag |= CREAD | CLOCAL;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        if (tcsetattr(m_fd, TCSANOW, &t) != 0)
            return FailErrno(what, errno);
        m_raw = true;
        return true;
    }

    bool Aborted() const
    {
        // A zero-time poll that only looks and does not consume the eventfd count.
        pollfd fd{m_wake, POLLIN, 0};
        return poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
    }

    // Raises or drops one modem line. A device without modem lines (a
    // pseudo-terminal) has nothing to hold, which is not an error.
    bool SetModemLine(int line, bool on, const std::string& what)
    {
        // TIOCMBIS sets the line's bit and TIOCMBIC clears it.
        if (ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
            return true;
        if (errno == ENOTTY || errno == EINVAL)
            return true;
        return FailErrno(what + " (modem lines)", errno);
    }

    bool Release()
    {
        // Makes Release safe to call twice, as it is from Close and then from the destructor.
        if (m_fd < 0)
            return true;
        // Clears the exclusive claim and the flock before closing. errno is saved straight after
        // close(m_fd), before close(m_wake) can overwrite it.
        ioctl(m_fd, TIOCNXCL);
        flock(m_fd, LOCK_UN);
        int const closed = close(m_fd);
        int const err = errno;
        close(m_wake);
        m_fd = -1;
        m_wake = -1;
        // Only the port's own close decides the result.
        return closed == 0 || FailErrno("CloseHandle " + m_path, err);
    }

    std::string m_path;
    int m_fd;
    int m_wake;
    bool m_pseudo;   // a pseudo-terminal: no framing of its own
    std::mutex m_io; // held by every operation but Abort, so Close waits for them
    DCB m_shadow;    // the settings last asked for, for what termios cannot hold
    // True once any SetState has succeeded; until then GetState reports the pseudo-terminal's real
    // framing.
    bool m_stateSet = false;
    bool m_raw = false; // raw mode applied
    // Starts all zero. ReadLimitsFor then gives no total and no interval, so a read waits until
    // all n bytes arrive or an abort comes.
    COMMTIMEOUTS m_timeouts;
};

} // namespace

std::shared_ptr<SerialDevice> OpenSystemDevice(const char* path)
{
    std::string const what = std::string("CreateFile ") + path;
    // O_NONBLOCK keeps open from waiting for carrier and lets Read and Write do their waiting with
    // poll.
    int const fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FailErrno(what, errno);
        return nullptr;
    }
    // With empty text, the errno wording and its hint are used; otherwise the given text is used
    // with the code from err. For example, fail(EBUSY, ...) reports ERROR_ACCESS_DENIED. Either
    // way the descriptor is closed.
    auto fail = [&](int err, const std::string& text) -> std::shared_ptr<SerialDevice> {
        if (text.empty())
            FailErrno(what, err);
        else
            FailWith(CodeFor(err), what + ": " + text);
        close(fd);
        return nullptr;
    };
    if (!isatty(fd))
        return fail(ENOTTY, "not a serial device");
    // Lock files are checked before flock, for programs that claim the line only that way.
    if (HeldByLockFile(path))
        return fail(EBUSY, "the port is in use by another program (lock file)");
#ifdef TIOCGEXCL
    // Another program holds it exclusively; root could open it anyway, and
    // our close would then clear that program's claim.
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        return fail(EBUSY, "the port is in use by another program");
#endif
    // LOCK_NB makes a second opener fail at once with EWOULDBLOCK instead of waiting for the first
    // to close.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int const err = errno;
        if (err == EWOULDBLOCK)
            return fail(err, "the port is in use by another program");
        return fail(err, {});
    }
    // If TIOCEXCL fails, the flock just taken is given back before the descriptor closes.
    if (ioctl(fd, TIOCEXCL) != 0) {
        int const err = errno;
        flock(fd, LOCK_UN);
        return fail(err, {});
    }
    // Non-blocking, so Abort's write cannot stall the thread that calls it.
    int const wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int const err = errno;
        ioctl(fd, TIOCNXCL);
        flock(fd, LOCK_UN);
        return fail(err, {});
    }
    // Whether the port is a pseudo-terminal is settled once, at open.
    return std::make_shared<PosixDevice>(path, fd, wake, IsPseudoTerminal(fd));
}

} // namespace plat
