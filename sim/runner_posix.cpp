#include "sim/runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace sim {
namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

// While no host holds the slave the master reports a hang-up at once, so the
// loop looks again this often for a host that opened it.
constexpr int kNoHostPollMs = 20;
// The loop wakes at least this often even with nothing scheduled.
constexpr int kIdleWakeMs = 1000;

std::uint64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint64_t MonotonicUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// How long one byte takes on the wire at the line's settings.
std::uint64_t ByteTimeUs(const LineSettings& line)
{
    int const bits = 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
    return line.baud ? static_cast<std::uint64_t>(bits) * 1000000u / line.baud : 0;
}

// At line rate the bytes move in small pieces, as a UART's FIFO passes them.
constexpr std::size_t kPacedPiece = 16;

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

speed_t SpeedOf(std::uint32_t baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B38400;
    }
}

// Sets the slave to raw bytes at the model's settings. A pseudo-terminal keeps
// the speed and stop bits but always frames 8 bits without parity.
bool ConfigureSlave(const std::string& path, const LineSettings& line, std::string* error)
{
    int const fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = SystemError(("open " + path).c_str());
        return false;
    }
    termios t{};
    bool ok = tcgetattr(fd, &t) == 0;
    if (ok) {
        cfmakeraw(&t);
        cfsetispeed(&t, SpeedOf(line.baud));
        cfsetospeed(&t, SpeedOf(line.baud));
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        t.c_cflag |= (line.dataBits == 7 ? CS7 : CS8) | CLOCAL | CREAD;
        if (line.parity == 'E' || line.parity == 'O')
            t.c_cflag |= PARENB | (line.parity == 'O' ? PARODD : 0);
        if (line.stopBits == 2)
            t.c_cflag |= CSTOPB;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ok = tcsetattr(fd, TCSANOW, &t) == 0;
    }
    if (!ok)
        *error = SystemError(("configure " + path).c_str());
    close(fd);
    return ok;
}

int OpenMaster(std::string* slavePath, std::string* error)
{
    int const fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = SystemError("posix_openpt");
        return -1;
    }
    char name[128];
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
        *error = SystemError("pseudo-terminal set-up");
        close(fd);
        return -1;
    }
    *slavePath = name;
    return fd;
}

// Blocks the stop signals outside ppoll, so that one arriving while the model
// works is taken at the next wait instead of being lost.
void InstallStopSignals(sigset_t* waitMask)
{
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, waitMask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigdelset(waitMask, sig);
}

class PtyLoop {
public:
    PtyLoop(DeviceModel& model, int master, const RunnerHooks& hooks, const sigset_t& waitMask)
        : m_model(model), m_master(master), m_hooks(hooks), m_waitMask(waitMask),
          m_byteUs(hooks.lineRate ? ByteTimeUs(model.Line()) : 0)
    {
    }

    void Run()
    {
        while (!g_stop) {
            std::uint64_t now = MonotonicMs();
            m_model.OnTime(now);
            CollectOutput();
            Flush();
            Wait(TimeoutMs(now));
        }
    }

private:
    int TimeoutMs(std::uint64_t now) const
    {
        std::uint64_t const next = m_model.NextEventMs();
        std::uint64_t wait = next <= now ? 0 : next - now;
        wait = std::min<std::uint64_t>(wait, kIdleWakeMs);
        if (!m_hostPresent)
            wait = std::min<std::uint64_t>(wait, kNoHostPollMs);
        if (m_byteUs) {
            // Wake when the line can take or give the next piece.
            std::uint64_t const us = MonotonicUs();
            for (std::uint64_t ready : {m_readReadyUs, m_pending.empty() ? 0 : m_writeReadyUs})
                if (ready > us)
                    wait = std::min<std::uint64_t>(wait, (ready - us + 999) / 1000);
        }
        return static_cast<int>(wait);
    }

    void CollectOutput()
    {
        std::uint8_t buf[4096];
        std::size_t n;
        while ((n = m_model.TakeOutput(buf, sizeof buf)) > 0)
            if (m_hostPresent)
                m_pending.insert(m_pending.end(), buf, buf + n);
    }

    void Flush()
    {
        while (m_hostPresent && !m_pending.empty()) {
            std::size_t size = m_pending.size();
            if (m_byteUs) {
                if (MonotonicUs() < m_writeReadyUs)
                    return; // the line is still busy with the last piece
                size = std::min(size, kPacedPiece);
            }
            ssize_t const n = write(m_master, m_pending.data(), size);
            if (n <= 0)
                return; // full: POLLOUT tells when to go on
            if (m_hooks.onSent)
                m_hooks.onSent(m_pending.data(), static_cast<std::size_t>(n));
            if (m_byteUs)
                m_writeReadyUs = std::max(m_writeReadyUs, MonotonicUs()) + static_cast<std::uint64_t>(n) * m_byteUs;
            m_pending.erase(m_pending.begin(), m_pending.begin() + n);
        }
    }

    void Wait(int timeoutMs)
    {
        std::uint64_t const us = m_byteUs ? MonotonicUs() : 0;
        bool const mayRead = us >= m_readReadyUs;
        bool const mayWrite = !m_pending.empty() && us >= m_writeReadyUs;
        pollfd p{m_master, static_cast<short>((mayRead ? POLLIN : 0) | (mayWrite ? POLLOUT : 0)), 0};
        timespec const zero{0, 0};
        timespec const ts{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        // Look first without waiting: with no host the master reports only a
        // hang-up, and would end every wait at once.
        int r = ppoll(&p, 1, &zero, &m_waitMask);
        if (r < 0)
            return; // a signal: the loop checks g_stop
        if (HostGone(r, p)) {
            SetHostPresent(false);
            ppoll(nullptr, 0, &ts, &m_waitMask);
            return;
        }
        SetHostPresent(true);
        if (r == 0) {
            r = ppoll(&p, 1, &ts, &m_waitMask);
            if (r <= 0)
                return;
            if (HostGone(r, p)) {
                SetHostPresent(false);
                return;
            }
        }
        if (p.revents & POLLIN)
            ReadHost();
    }

    static bool HostGone(int r, const pollfd& p) { return r > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN); }

    void ReadHost()
    {
        std::uint8_t buf[4096];
        ssize_t const n = read(m_master, buf, m_byteUs ? kPacedPiece : sizeof buf);
        if (n > 0 && m_byteUs)
            m_readReadyUs = std::max(m_readReadyUs, MonotonicUs()) + static_cast<std::uint64_t>(n) * m_byteUs;
        if (n > 0 && m_hooks.onReceived)
            m_hooks.onReceived(buf, static_cast<std::size_t>(n));
        if (n > 0)
            m_model.OnHostBytes(buf, static_cast<std::size_t>(n), MonotonicMs());
        else if (n < 0 && errno == EIO)
            SetHostPresent(false);
    }

    void SetHostPresent(bool present)
    {
        if (present == m_hostPresent)
            return;
        m_hostPresent = present;
        if (!present)
            m_pending.clear();
        if (m_hooks.log)
            m_hooks.log(present ? "line opened by a host" : "line closed by the host");
    }

    DeviceModel& m_model;
    int m_master;
    const RunnerHooks& m_hooks;
    sigset_t m_waitMask;
    std::vector<std::uint8_t> m_pending;
    bool m_hostPresent = false;
    std::uint64_t const m_byteUs;     // 0: not paced
    std::uint64_t m_readReadyUs = 0;  // at line rate: when the next piece from the host may be read
    std::uint64_t m_writeReadyUs = 0; // ...and when the next piece for it may be written
};

} // namespace

int RunOnPseudoTerminal(DeviceModel& model, const RunnerHooks& hooks, std::string* error)
{
    sigset_t waitMask;
    InstallStopSignals(&waitMask);
    std::string slave;
    int const master = OpenMaster(&slave, error);
    if (master < 0)
        return 1;
    if (!ConfigureSlave(slave, model.Line(), error)) {
        close(master);
        return 1;
    }
    if (hooks.onReady)
        hooks.onReady(slave);
    PtyLoop(model, master, hooks, waitMask).Run();
    close(master);
    return 0;
}

} // namespace sim
