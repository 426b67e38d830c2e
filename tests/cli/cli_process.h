// tarvel-cli as a child process for the tests: its standard output and error
// collected apart, standard input from /dev/null (not a terminal).
#pragma once

#include "support/child_process.h"

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clitest {

inline const char* CliProgram() { return TARVEL_BINARY_DIR "/src/cli/tarvel-cli"; }

struct Result {
    int status = -1; // exit status; -1 when it did not end in time or died of a signal
    std::string out, err;
};

class CliProcess : public testsupport::ChildProcess {
public:
    // terminal: a terminal's descriptor to use as standard input and error
    // (the output stays a pipe); -1 for /dev/null and a pipe.
    explicit CliProcess(const std::vector<std::string>& args, int terminal = -1)
        : ChildProcess(CliProgram(), args, Stdio{terminal, true})
    {
    }

    // Collects output until standard output holds text (true) or the time is up.
    bool WaitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        return WaitFor(m_result.out, text, limit);
    }
    // The same for standard error.
    bool WaitForError(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        return WaitFor(m_result.err, text, limit);
    }

    void Signal(int sig) { kill(m_pid, sig); }

    // Collects everything until the program ends (at most limit) and returns it.
    Result Finish(std::chrono::seconds limit = std::chrono::seconds(120))
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline && Collect(100)) {
        }
        if (m_pid > 0) {
            int status = 0;
            if (waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status))
                m_result.status = WEXITSTATUS(status);
            m_pid = -1;
        }
        return m_result;
    }

private:
    bool WaitFor(const std::string& stream, const std::string& text, std::chrono::seconds limit)
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (stream.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !Collect(100))
                return stream.find(text) != std::string::npos;
        }
        return true;
    }
    // Reads what is there within ms; false once both streams have ended.
    bool Collect(int ms)
    {
        pollfd p[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        int const open = (m_out >= 0) + (m_err >= 0);
        if (open == 0)
            return false;
        if (poll(p, 2, ms) <= 0)
            return true;
        Drain(m_out, p[0].revents, m_result.out);
        Drain(m_err, p[1].revents, m_result.err);
        return m_out >= 0 || m_err >= 0;
    }
    static void Drain(int& fd, short revents, std::string& into)
    {
        if (fd < 0 || !(revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buf[4096];
        ssize_t const n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
        } else {
            close(fd);
            fd = -1;
        }
    }

    Result m_result;
};

// Runs tarvel-cli with args to its end.
inline Result RunCli(const std::vector<std::string>& args)
{
    CliProcess p(args);
    return p.Finish();
}

} // namespace clitest
