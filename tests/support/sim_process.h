// tarvel-sim as a child process for end-to-end tests: the simulated device
// on a real pseudo-terminal, in real time.
//
//   testsupport::SimProcess sim({"--model", "KELDA517", "--no-register"});
//   std::string path = sim.Path();       // the terminal to open
//   ...
//   std::string events = sim.Stop();     // its event lines, after SIGTERM
//
// POSIX only (posix_spawn, pipes, signals); needs the test to depend on the
// tarvel-sim target and TARVEL_BINARY_DIR (tests/CMakeLists.txt).
#pragma once

#include "support/child_process.h"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

inline const char* SimProgram() { return TARVEL_BINARY_DIR "/sim/tarvel-sim"; }

class SimProcess : public ChildProcess {
public:
    // Whether the constructor takes the first line of standard output as the
    // pseudo-terminal's path (Path()), or leaves all output to the test.
    enum class FirstLine { IsPath, LeaveToTest };

    explicit SimProcess(const std::vector<std::string>& args, FirstLine first = FirstLine::IsPath)
        : ChildProcess(SimProgram(), args, Stdio{})
    {
        if (m_pid > 0 && first == FirstLine::IsPath)
            m_path = ReadLine();
    }

    // The pseudo-terminal's path; empty when the program did not start.
    const std::string& Path() const { return m_path; }

    // Ends the program with SIGTERM and returns the event lines it printed
    // after the path.
    std::string Stop()
    {
        Stop(SIGTERM);
        std::string text;
        for (std::string line; !(line = ReadLine(std::chrono::milliseconds(200))).empty();)
            text += line + "\n";
        return text;
    }
    // Sends sig and returns the exit status (-1 unless it exited within 10 s).
    int Stop(int sig)
    {
        if (m_pid > 0)
            kill(m_pid, sig);
        return Wait();
    }
    // Waits up to 10 s for the program to end; its exit status, or -1.
    int Wait()
    {
        for (int i = 0; i < 1000 && m_pid > 0; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // The next line of standard output; empty at its end or after timeout.
    std::string ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::string line;
        auto const deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char c;
            if (read(m_out, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line.push_back(c);
        }
        return line;
    }
    // What standard output or standard error holds, up to its end.
    std::string Output() { return ReadToEnd(m_out); }
    std::string Errors() { return ReadToEnd(m_err); }

private:
    static std::string ReadToEnd(int fd)
    {
        std::string text;
        char buf[512];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

    std::string m_path;
};

} // namespace testsupport
