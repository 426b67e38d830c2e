// Files the technician keeps are written whole or not at all: a failed write
// leaves the previous file of that name as it was and no stray file beside it.
#include "operations/atomic_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Fills n bytes with seed + 7*i, plus one for each 256-byte block, taken mod 256. For seed 1, byte
// 0 is 1, byte 1 is 8 and byte 256 is 2, not 1. Without the i >> 8 term every 256-byte block would
// repeat, so a block landing at the wrong offset would go unseen. Different seeds make new content
// differ from the content it replaces.
Bytes Pattern(std::size_t n, std::uint8_t seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// Reads to end of file. A file that cannot be opened gives an empty vector. On a FIFO, the open
// waits until a writer opens the other end.
Bytes ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream closes at the end of the statement, so the bytes are in the file before the
// next line runs. Open and write errors are not reported.
void WriteAll(const fs::path& p, const Bytes& b)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// WriteFileWhole under a file-size limit of limit bytes: a write beyond it
// fails like one on a full disk.
bool WriteWithSizeLimit(const fs::path& target, const Bytes& data, rlim_t limit, std::string& reason)
{
    // Only the soft limit is lowered, and the saved pair is put back afterwards, so later tests in
    // the same process write without a limit.
    rlimit saved{};
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0)
        return true; // reported as an unexpected success
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write instead fails with EFBIG, whose text is "File too large". The
    // handler is swapped before the limit is lowered and restored only after the limit is raised
    // again.
    auto const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowering only rlim_cur keeps rlim_max, so the soft limit can be raised back later without
    // privilege.
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
    bool const written = tarvel::WriteFileWhole(target.string(), data.data(), data.size(), &reason);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    return written;
}

class WholeFile : public ::testing::Test {
protected:
    // A test whose directory path is empty stops here, instead of writing files relative to the
    // working directory.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    // The names in the directory: no temporary file may be left over.
    std::vector<std::string> Names() const { return scratch.Names(); }

    // scratch must stay declared before dir: members are initialised in declaration order, and dir
    // is read from scratch.
    testsupport::TempDir scratch{"tarvel-whole-file-"};
    fs::path const dir = scratch.Path();
};

TEST_F(WholeFile, CreatesOrReplacesWithExactlyTheBytes)
{
    fs::path const target = dir / "eeprom.bin";
    Bytes const first = Pattern(32768, 1);
    ASSERT_TRUE(tarvel::WriteFileWhole(target.string(), first.data(), first.size()));
    EXPECT_EQ(ReadAll(target), first);

    // Giving the file mode 0640 before replacing it checks that the new content keeps that mode
    // rather than a default one.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // At 300 bytes after 32768, a write over the old file without truncation would leave 32468
    // stale bytes behind and fail the comparison.
    Bytes const shorter = Pattern(300, 2);
    ASSERT_TRUE(tarvel::WriteFileWhole(target.string(), shorter.data(), shorter.size()));
    EXPECT_EQ(ReadAll(target), shorter) << "replaced, not overwritten in place";
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A null pointer with zero length is accepted and yields an empty file.
    ASSERT_TRUE(tarvel::WriteFileWhole(target.string(), nullptr, 0));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(Names(), std::vector<std::string>{"eeprom.bin"});
}

TEST_F(WholeFile, AFailedWriteLeavesThePreviousFile)
{
    fs::path const target = dir / "backup.bin";
    Bytes const old = Pattern(8192, 3);
    WriteAll(target, old);

    // A file-size limit makes the write fail part-way, like a full disk.
    std::string reason;
    // With the limit at 1000 bytes, the 32768-byte image cannot get past its first 1000 bytes.
    bool const written = WriteWithSizeLimit(target, Pattern(32768, 4), 1000, reason);

    EXPECT_FALSE(written);
    // The reason is expected to name the failing call and carry the system's error text.
    EXPECT_NE(reason.find("write "), std::string::npos) << reason;
    EXPECT_NE(reason.find("File too large"), std::string::npos) << reason;
    EXPECT_EQ(ReadAll(target), old);
    EXPECT_EQ(Names(), std::vector<std::string>{"backup.bin"});
}

TEST_F(WholeFile, RefusesWhatCannotBeWrittenAndSaysWhy)
{
    Bytes const data = Pattern(100, 5);
    std::string reason;
    // The folder "missing" does not exist, so no file can be created in it.
    EXPECT_FALSE(tarvel::WriteFileWhole((dir / "missing" / "cal.txt").string(), data.data(), data.size(), &reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;

    fs::create_directory(dir / "folder");
    // A directory as target must be refused and stay a directory, with no temporary file beside
    // it. The reason from this second call is not checked.
    EXPECT_FALSE(tarvel::WriteFileWhole((dir / "folder").string(), data.data(), data.size(), &reason));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(Names(), std::vector<std::string>{"folder"});
}

TEST_F(WholeFile, LeavesAWriteProtectedFileAlone)
{
    // Root bypasses file permission bits, so the refusal can only be seen for another user.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    fs::path const target = dir / "kept.txt";
    Bytes const old = Pattern(50, 6);
    WriteAll(target, old);
    // The directory stays writable, so only the file's own read-only mode stands in the way. A new
    // file renamed over it could still succeed, which this test rules out.
    fs::permissions(target, fs::perms::owner_read);
    Bytes const data = Pattern(100, 7);
    EXPECT_FALSE(tarvel::WriteFileWhole(target.string(), data.data(), data.size()));
    EXPECT_EQ(ReadAll(target), old);
}

TEST_F(WholeFile, ALinkKeepsPointingAtTheReplacedFile)
{
    fs::create_directory(dir / "store");
    fs::path const real = dir / "store" / "10000.txt";
    WriteAll(real, Pattern(10, 8));
    fs::create_symlink(real, dir / "latest.txt");
    Bytes const data = Pattern(300, 9);
    // Writing through the link must change the file it names, from 10 bytes to 300, while
    // latest.txt stays a link rather than becoming a plain file.
    ASSERT_TRUE(tarvel::WriteFileWhole((dir / "latest.txt").string(), data.data(), data.size()));
    EXPECT_TRUE(fs::is_symlink(dir / "latest.txt"));
    EXPECT_EQ(ReadAll(real), data);
}

TEST_F(WholeFile, ADanglingLinkLeadsToTheNewFile)
{
    fs::create_directory(dir / "store");
    fs::create_symlink("store/10001.txt", dir / "latest.txt"); // relative, and nothing there yet
    Bytes const data = Pattern(300, 10);
    // The relative target resolves against the link's own directory, so the new file is expected
    // at store/10001.txt inside dir.
    ASSERT_TRUE(tarvel::WriteFileWhole((dir / "latest.txt").string(), data.data(), data.size()));
    EXPECT_TRUE(fs::is_symlink(dir / "latest.txt"));
    EXPECT_EQ(ReadAll(dir / "store" / "10001.txt"), data);
}

TEST_F(WholeFile, AHardLinkedFileKeepsItsLinks)
{
    fs::path const backup = dir / "backup.bin";
    fs::path const twin = dir / "twin.bin";
    WriteAll(backup, Pattern(8192, 11));
    // Two names share one file. Replacing twin.bin with a new file would drop backup.bin's link
    // count to 1 and leave it with the old bytes.
    fs::create_hard_link(backup, twin);
    // The content grows from 8192 to 32768 bytes, then shrinks to 100, so any leftover tail of the
    // larger content would show.
    for (std::size_t size : {32768u, 100u}) {
        SCOPED_TRACE(size);
        Bytes const data = Pattern(size, 12);
        ASSERT_TRUE(tarvel::WriteFileWhole(twin.string(), data.data(), data.size()));
        EXPECT_EQ(fs::hard_link_count(backup), 2u);
        EXPECT_EQ(ReadAll(backup), data);
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"backup.bin", "twin.bin"}));

    // No room for the new content: the old one stays, under both names.
    Bytes const old = ReadAll(backup);
    std::string reason;
    bool const written = WriteWithSizeLimit(twin, Pattern(32768, 13), 1000, reason);
    EXPECT_FALSE(written);
    // The error text is expected to follow the target's file name.
    EXPECT_NE(reason.find("twin.bin: File too large"), std::string::npos) << reason;
    EXPECT_EQ(ReadAll(backup), old);
    EXPECT_EQ(fs::hard_link_count(backup), 2u);
}

TEST_F(WholeFile, AFifoTakesTheBytesAndStaysAFifo)
{
    fs::path const fifo = dir / "report.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes const data = Pattern(100000, 14); // more than a pipe holds: the reader is waited for

    // Nobody reads it: a failure at once, not a wait for a reader.
    std::string reason;
    EXPECT_FALSE(tarvel::WriteFileWhole(fifo.string(), data.data(), data.size(), &reason));
    EXPECT_NE(reason.find("report.fifo"), std::string::npos) << reason;

    Bytes received;
    // The reader's open blocks until a writer opens the FIFO, and ReadAll returns only once that
    // writer closes it. join orders the thread's write to received before the checks below.
    std::thread reader([&] { received = ReadAll(fifo); });
    bool written = false;
    // Up to 500 attempts 10 ms apart, about 5 s. A write tried before the reader has opened the
    // FIFO fails as the first call did, so it is retried.
    for (int attempt = 0; attempt < 500 && !written; ++attempt) {
        written = tarvel::WriteFileWhole(fifo.string(), data.data(), data.size());
        if (!written)
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // until the reader has opened it
    }
    reader.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received, data);
    // The FIFO must still be a FIFO, not replaced by a regular file holding the bytes.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(Names(), std::vector<std::string>{"report.fifo"});
}

} // namespace
