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
    explicit SimProcess(const std::vector<std::string>& args)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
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
        m_out = out[0];
        if (m_pid > 0)
            m_path = ReadLine(std::chrono::seconds(10));
    }
    ~SimProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The pseudo-terminal's path; empty when the program did not start.
    const std::string& Path() const { return m_path; }

    // Ends the program with SIGTERM and returns the event lines it printed
    // after the path.
    std::string Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            for (int i = 0; i < 1000; ++i) {
                if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        std::string text;
        for (std::string line; !(line = ReadLine(std::chrono::milliseconds(200))).empty();)
            text += line + "\n";
        return text;
    }

private:
    // The next line of standard output; empty at its end or after timeout.
    std::string ReadLine(std::chrono::milliseconds timeout)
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

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_path;
};

} // namespace testsupport
