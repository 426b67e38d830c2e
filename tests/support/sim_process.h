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

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

inline const char* SimProgram() { return TARVEL_BINARY_DIR "/sim/tarvel-sim"; }

class SimProcess {
public:
    // Whether the constructor takes the first line of standard output as the
    // pseudo-terminal's path (Path()), or leaves all output to the test.
    enum class FirstLine { IsPath, LeaveToTest };

    explicit SimProcess(const std::vector<std::string>& args, FirstLine first = FirstLine::IsPath)
    {
        int out[2], err[2];
        if (pipe(out) != 0)
            return;
        if (pipe(err) != 0) {
            close(out[0]);
            close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<std::string> all{SimProgram()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, SimProgram(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
        if (m_pid > 0 && first == FirstLine::IsPath)
            m_path = ReadLine();
    }
    ~SimProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
        if (m_err >= 0)
            close(m_err);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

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

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_path;
};

} // namespace testsupport
