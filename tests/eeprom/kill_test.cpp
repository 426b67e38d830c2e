// A technician's files survive a killed tool: the tool saves EEPROM images
// (or calibration reports) from a simulated instrument over and over into the
// same file, each time with new content, and is killed with SIGKILL at a
// seeded random moment. The file must then hold one whole generation, never
// a mix or a part, and the next run must clear away what the killed one left.
#ifdef EEPROM_SAVE_LOOP

#include "saver/generations.h"
#include "support/instrument_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <random>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
using generations::WholeGeneration;

namespace {

// Starts the saving tool (eeprom_save_loop) and returns once its first save,
// of generation first, is done.
pid_t StartSaver(bool report, const std::string& path, std::uint32_t first, bool forever)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::dup2(ready[1], 1);
        ::close(ready[0]);
        ::close(ready[1]);
        std::string const gen = std::to_string(first);
        ::execl(EEPROM_SAVE_LOOP, EEPROM_SAVE_LOOP, report ? "report" : "eeprom", path.c_str(), gen.c_str(),
                forever ? "forever" : nullptr, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char go = 0;
    bool const started = ::read(ready[0], &go, 1) == 1;
    ::close(ready[0]);
    return started ? pid : -1;
}

// Watches a folder for files created or written, to time a kill into a save.
class NewFiles {
public:
    explicit NewFiles(const fs::path& dir) : m_fd(::inotify_init1(IN_NONBLOCK))
    {
        ::inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_MODIFY);
    }
    ~NewFiles() { ::close(m_fd); }
    NewFiles(const NewFiles&) = delete;
    NewFiles& operator=(const NewFiles&) = delete;

    // Forgets what was created so far.
    void Drain()
    {
        alignas(inotify_event) char buf[4096];
        while (::read(m_fd, buf, sizeof buf) > 0) {
        }
    }
    // Waits (up to 10 s) until a file is created or written.
    bool Next()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return false;
        alignas(inotify_event) char buf[4096];
        return ::read(m_fd, buf, sizeof buf) > 0;
    }

private:
    int m_fd;
};

int WaitFor(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

} // namespace

TEST(KilledWhileSaving, TheFileIsTheOldOrTheNewOneWholeAndTheNextRunCleansUp)
{
    int leftTemporary = 0; // kills that fell inside a save
    for (int seed = 1; seed <= 100; ++seed) {
        bool const report = seed % 2 == 0;
        SCOPED_TRACE(testing::Message() << "seed " << seed << (report ? " (report)" : " (EEPROM)"));
        TempDir dir;
        std::string const name = report ? "10000.txt" : "backup.bin";
        std::string const path = dir / name;
        std::uint32_t const base = static_cast<std::uint32_t>(seed) * 1000;

        // The tool's first save makes the old file; the kill falls into one
        // of the saves that follow, a seeded few microseconds after a file
        // was created or written (most of them before the save ends).
        NewFiles changes(dir.Path());
        pid_t const saver = StartSaver(report, path, base, true);
        ASSERT_GT(saver, 0);
        changes.Drain();
        std::mt19937 rng(static_cast<unsigned>(seed));
        bool seen = true;
        for (unsigned n = 1 + rng() % 4; n > 0 && seen; --n)
            seen = changes.Next();
        auto const until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 150);
        while (std::chrono::steady_clock::now() < until) {
        }
        ::kill(saver, SIGKILL);
        int const status = WaitFor(saver);
        ASSERT_TRUE(seen) << "the tool stopped saving";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        EXPECT_GE(WholeGeneration(report, ReadAll(path)), static_cast<long>(base))
            << "the file is neither the old nor a new one, whole";
        if (dir.Names().size() > 1)
            ++leftTemporary;

        // The next run saves once and leaves nothing of the killed one behind.
        pid_t const next = StartSaver(report, path, base + 999, false);
        ASSERT_GT(next, 0);
        EXPECT_EQ(WaitFor(next), 0);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
        EXPECT_EQ(WholeGeneration(report, ReadAll(path)), static_cast<long>(base + 999));
    }
    std::cout << "[ figures  ] 100 kills, " << leftTemporary << " inside a save (a temporary file was left)\n";
}

TEST(KilledWhileSaving, OnlyOurOwnStaleTemporariesAreCleared)
{
    TempDir dir;
    std::string const path = dir / "backup.bin";
    // Not our naming, or another file's temporary: never touched, however old.
    std::vector<std::string> const others = {".backup.bin.tmp12345", ".backup.bin.tmp12345g", ".backup.bin.tmpABCDEF",
                                             ".other.bin.tmpabcdef", "backup.bin.tmpabcdef"};
    for (const std::string& n : others)
        dir.Write(n, ByteVec(1, 'x'));
    dir.Write(".backup.bin.tmpc0ffee", ByteVec(20, 's'));
    // Ours, but younger than the run: another process's save in progress.
    fs::path const busy = dir.Write(".backup.bin.tmp00beef", ByteVec(4, 'b'));
    fs::last_write_time(busy, fs::file_time_type::clock::now() + std::chrono::hours(1));

    pid_t const saver = StartSaver(false, path, 5, false);
    ASSERT_GT(saver, 0);
    EXPECT_EQ(WaitFor(saver), 0);

    std::vector<std::string> expected = others;
    expected.push_back(".backup.bin.tmp00beef");
    expected.push_back("backup.bin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Names(), expected);
    EXPECT_EQ(WholeGeneration(false, ReadAll(path)), 5);
}

#endif
