// An lrzsz receiver (rx, rb) on the far side of a pseudo-terminal. It runs
// behind socat with a socket pair as its standard input and output: the
// receivers flush their tty when they exit, which on a pseudo-terminal can
// swallow their last ACK.
#pragma once

#include "serial/pty_pair.h"
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace interop {

using Bytes = std::vector<std::uint8_t>;

// True when program is an executable file in one of PATH's directories.
inline bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        auto const colon = rest.find(':');
        std::string const dir = rest.substr(0, colon);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return false;
}

// socat running `command` in Received(), a directory of its own, with its
// pseudo-terminal linked at Tty(). The scratch directory goes when this does.
class ReceiverBehindSocat {
public:
    explicit ReceiverBehindSocat(const std::string& command)
    {
        if (m_dir.empty())
            return;
        std::filesystem::create_directory(Received());
        std::string const pty = "pty,raw,echo=0,link=" + Tty();
        std::string const exec = "SYSTEM:cd " + Received() + " && exec " + command;
        const char* argv[] = {"socat", pty.c_str(), exec.c_str(), nullptr};
        if (::posix_spawnp(&m_pid, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            m_pid = -1;
    }
    ~ReceiverBehindSocat()
    {
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ReceiverBehindSocat(const ReceiverBehindSocat&) = delete;
    ReceiverBehindSocat& operator=(const ReceiverBehindSocat&) = delete;

    std::string Tty() const { return m_dir + "/tty"; }
    // The receiver's working directory: only what it received lands here.
    std::string Received() const { return m_dir + "/in"; }

    // True once socat has made its pseudo-terminal (within 5 s).
    bool WaitForTty() const
    {
        for (int i = 0; i < 500 && m_pid > 0; ++i) {
            if (std::filesystem::exists(Tty()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // socat's exit status once the receiver has ended; -1 if it did not end within 10 s.
    int Wait()
    {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    testsupport::TempDir m_scratch{"tarvel-interop-"};
    std::string const m_dir = m_scratch.Path().string();
    pid_t m_pid = -1;
};

// A line between the tool and a receiver that damages one byte: the tool
// opens ToolSide(); what it writes reaches the receiver's tty with one bit of
// byte number flipAt (counted from 0) inverted; the receiver's answers pass
// unchanged.
class FlippingRelay {
public:
    FlippingRelay(const std::string& receiverTty, std::size_t flipAt) : m_flipAt(flipAt)
    {
        m_far = ::open(receiverTty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_far < 0 || !m_near.Ok())
            return;
        termios t{};
        if (::tcgetattr(m_far, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(m_far, TCSANOW, &t);
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~FlippingRelay()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_far >= 0)
            ::close(m_far);
    }
    FlippingRelay(const FlippingRelay&) = delete;
    FlippingRelay& operator=(const FlippingRelay&) = delete;

    bool Ok() const { return m_far >= 0 && m_near.Ok(); }
    std::string ToolSide() const { return m_near.SlavePath(); }
    bool Flipped() const { return m_sent > m_flipAt; }

private:
    void Run()
    {
        std::uint8_t buf[4096];
        while (!m_stop) {
            pollfd fds[2] = {{m_near.Master(), POLLIN, 0}, {m_far, POLLIN, 0}};
            if (::poll(fds, 2, 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                ssize_t const n = ::read(m_near.Master(), buf, sizeof buf);
                for (ssize_t i = 0; i < n; ++i, ++m_sent)
                    if (m_sent == m_flipAt)
                        buf[i] ^= 0x10;
                if (n > 0 && ::write(m_far, buf, static_cast<std::size_t>(n)) != n)
                    return;
            }
            if (fds[1].revents & POLLIN) {
                ssize_t const n = ::read(m_far, buf, sizeof buf);
                if (n > 0 && ::write(m_near.Master(), buf, static_cast<std::size_t>(n)) != n)
                    return;
            }
        }
    }

    testsupport::PtyPair m_near;
    int m_far = -1;
    std::size_t m_flipAt;
    std::atomic<std::size_t> m_sent{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// n pseudo-random bytes, the same for the same seed.
inline Bytes Image(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(gen());
    return v;
}

inline Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace interop
