/*
 * Runs the simulator as a child process whose standard output is a pipe. Start forks and execs the
 * program, then reads the first line (the pseudo-terminal path) within 10 s. After that, a drain
 * thread keeps reading the pipe and stamps lastOutputMs, so the child never blocks on a full pipe.
 * The destructor waits for that output to pause, sends SIGTERM and then SIGKILL, joins the drain
 * thread once the pipe reaches EOF, and closes the read end.
 */
#include "cli/interrupt.h"
#include "cli/sim_process.h"
#include "platform/deadline.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The child passes the parent's environment to execve unchanged.
extern char** environ;

namespace cli {

// pid is -1 once the child has been reaped or was never started, which tells the destructor not to
// signal it; out is the pipe's read end.
struct SimProcess::Impl {
    pid_t pid = -1;
    int out = -1;
    std::thread drain;
    // Atomic because the drain thread writes this value while the destructor reads it.
    std::atomic<std::int64_t> lastOutputMs{0}; // steady clock, when the simulator last printed
};

namespace {

namespace fs = std::filesystem;

constexpr auto kStartWait = std::chrono::seconds(10);
constexpr auto kStopWait = std::chrono::seconds(5);
// Before it is ended the simulator may still be taking in the last bytes
// sent to it (a serial number, the end of a transfer): it is given until its
// event lines have paused this long, but no more than kSettleLimit.
constexpr auto kSettlePause = std::chrono::milliseconds(300);
constexpr auto kSettleLimit = std::chrono::seconds(3);

std::int64_t NowMs() { return static_cast<std::int64_t>(plat::MonotonicClock().NowMs()); }

// The exit status once the child has ended within wait, or -1.
int WaitFor(pid_t pid, std::chrono::milliseconds wait)
{
    plat::Deadline const deadline(wait, plat::MonotonicClock());
    for (;;) {
        int status = 0;
        pid_t const r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        // EINTR is retried; any other error, such as no such child, returns -1 at once.
        if (r < 0 && errno != EINTR)
            return -1;
        if (deadline.Expired())
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The first line of fd, without its line end; false when none came in time.
bool ReadFirstLine(int fd, std::string* line)
{
    plat::Deadline const deadline(kStartWait, plat::MonotonicClock());
    while (!deadline.Expired()) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms poll keeps the 10 s deadline checked even when the child prints nothing.
        int const r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR)
            return false;
        if (r <= 0)
            continue;
        char c;
        // Reading one byte at a time leaves everything after the newline in the pipe for the drain
        // thread.
        ssize_t const n = read(fd, &c, 1);
        // End of file means the child closed its output or exited before it printed a line.
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        if (c == '\n')
            return !line->empty();
        line->push_back(c);
    }
    return false;
}

bool Executable(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

} // namespace

std::string SimProgram(const std::string& argv0)
{
    // An empty TARVEL_SIM is ignored.
    if (const char* env = std::getenv("TARVEL_SIM"); env && *env)
        return env;
    std::error_code ec;
    // /proc/self/exe gives the running binary's real path; argv0 is used only when that link
    // cannot be read.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        self = fs::absolute(argv0, ec);
    if (!self.empty() && Executable(self.parent_path() / "tarvel-sim"))
        return (self.parent_path() / "tarvel-sim").string();
#ifdef TARVEL_SIM_BUILD_PATH
    if (Executable(TARVEL_SIM_BUILD_PATH))
        return TARVEL_SIM_BUILD_PATH;
#endif
    if (const char* path = std::getenv("PATH")) {
        std::string const dirs = path;
        std::size_t start = 0;
        // The <= bound lets the last entry after the final ':' be examined; empty entries are
        // skipped by the end > start test.
        while (start <= dirs.size()) {
            std::size_t end = dirs.find(':', start);
            if (end == std::string::npos)
                end = dirs.size();
            fs::path const candidate = fs::path(dirs.substr(start, end - start)) / "tarvel-sim";
            if (end > start && Executable(candidate))
                return candidate.string();
            start = end + 1;
        }
    }
    return "tarvel-sim";
}

SimProcess::SimProcess(std::unique_ptr<Impl> impl, std::string path) : m_impl(std::move(impl)), m_path(std::move(path)) {}

std::unique_ptr<SimProcess> SimProcess::Start(const std::vector<std::string>& args, std::string* error, int* status)
{
    *status = 1;
    if (args.empty()) {
        *error = "no simulator program";
        return nullptr;
    }
    int fds[2];
    // O_CLOEXEC keeps both ends out of the exec'd program; dup2 below makes a stdout copy without
    // that flag, so only standard output survives exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // execve needs non-const char*, so the arguments are copied into strings whose data() pointers
    // stay valid until exec.
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The parent's pid is read before fork so that the child can tell whether the parent died
    // before PR_SET_PDEATHSIG took effect.
    pid_t const parent = getpid();

    pid_t const pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        setpgid(0, 0); // Ctrl-C at the terminal reaches tarvel-cli, which ends the simulator itself
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        dup2(fds[1], STDOUT_FILENO);
        // Undoes, in the child, the signal handling that the interrupt watch set up in this
        // process.
        RestoreSignalsInChild();
        execve(argv[0], argv.data(), environ);
        static const char msg[] = "tarvel-cli: cannot run the simulator program\n";
        // Exit status 127 is what Start reports as "cannot run".
        ssize_t const ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
        (void)ignored;
        _exit(127);
    }
    // The parent closes its write end so that EOF reaches the read end once the child exits.
    close(fds[1]);

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->out = fds[0];
    std::string path;
    if (!ReadFirstLine(impl->out, &path)) {
        // Waits up to 2 s for the exit status: 2 means the simulator refused its arguments, and
        // 127 means exec failed.
        int const code = WaitFor(pid, std::chrono::milliseconds(2000));
        if (code == 2) {
            *status = 2;
            *error = "tarvel-sim refused its command line";
        } else if (code == 127) {
            *error = "cannot run " + args[0] + " (set TARVEL_SIM to the simulator program)";
        } else {
            *error = "tarvel-sim did not start" + (code >= 0 ? " (exit status " + std::to_string(code) + ")" : "");
        }
        // Marking a reaped child as pid -1 stops the destructor from signalling a pid that may
        // already have been reused.
        if (code >= 0)
            impl->pid = -1; // reaped
        // The destructor of a half-started process ends it like any other.
        SimProcess failed(std::move(impl), {});
        return nullptr;
    }
    // The simulator's event lines only tell when it is busy; they must not
    // fill the pipe.
    Impl* const raw = impl.get();
    raw->lastOutputMs = NowMs();
    // The thread holds a raw Impl pointer; this is sound because the destructor joins the thread
    // before the Impl is freed.
    raw->drain = std::thread([raw] {
        char buf[512];
        // The loop ends at EOF or on a read error, which the child's exit brings about.
        while (read(raw->out, buf, sizeof buf) > 0)
            raw->lastOutputMs = NowMs();
    });
    return std::unique_ptr<SimProcess>(new SimProcess(std::move(impl), path));
}

SimProcess::~SimProcess()
{
    if (!m_impl)
        return;
    if (m_impl->pid > 0) {
        plat::Deadline const limit(kSettleLimit, plat::MonotonicClock());
        // The wait lasts while the simulator printed within the last 300 ms, and never longer than
        // 3 s in total.
        while (NowMs() - m_impl->lastOutputMs < kSettlePause.count() && !limit.Expired())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(m_impl->pid, SIGTERM);
        // A child that ignores SIGTERM for 5 s is sent SIGKILL and waited for again.
        if (WaitFor(m_impl->pid, kStopWait) < 0) {
            kill(m_impl->pid, SIGKILL);
            WaitFor(m_impl->pid, kStopWait);
        }
    }
    // The join happens after the child has ended, so the drain thread's read has reached EOF.
    if (m_impl->drain.joinable())
        m_impl->drain.join();
    if (m_impl->out >= 0)
        close(m_impl->out);
}

} // namespace cli
