// A program of ours (tarvel-cli, tarvel-sim) as a child process of a test,
// its standard output and error each on a pipe of its own. The child is
// killed and reaped, and the pipes closed, when this goes.
//
// POSIX only (posix_spawn, pipes, signals).
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

class ChildProcess {
public:
    // What the child's standard input and error are.
    struct Stdio {
        // A terminal's descriptor as standard input and error (standard output
        // stays a pipe); -1 for none.
        int terminal = -1;
        // Without a terminal: standard input from /dev/null, else this process's own.
        bool inputFromNull = false;
    };

    // Starts program with args (without the program's name); Pid() is -1
    // when it could not be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, Stdio stdio)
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
        if (stdio.terminal >= 0)
            posix_spawn_file_actions_adddup2(&actions, stdio.terminal, 0);
        else if (stdio.inputFromNull)
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, stdio.terminal >= 0 ? stdio.terminal : err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~ChildProcess()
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
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }

protected:
    pid_t m_pid = -1; // -1 once reaped
    int m_out = -1;   // the read ends of the pipes; -1 once closed
    int m_err = -1;
};

} // namespace testsupport
