// An lrzsz receiver (rx, rb) on the far side of a pseudo-terminal. It runs
// behind socat with a socket pair as its standard input and output: the
// receivers flush their tty when they exit, which on a pseudo-terminal can
// swallow their last ACK.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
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
        char tmpl[] = "/tmp/tarvel-interop-XXXXXX";
        if (!::mkdtemp(tmpl))
            return;
        m_dir = tmpl;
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
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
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
    std::string m_dir;
    pid_t m_pid = -1;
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
