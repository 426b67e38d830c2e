#include "cli/output_staging.h"

#include "operations/atomic_file.h"
#include "platform/process.h"

#include <filesystem>
#include <random>

namespace cli {
namespace {
namespace fs = std::filesystem;

// A private directory is ".tarvel-cli-<process id>-<number>".
constexpr char kPrefix[] = ".tarvel-cli-";

// The process id in the name of a private directory, or 0 for another name.
long OwnerOf(const std::string& name)
{
    std::size_t const start = sizeof kPrefix - 1;
    std::size_t const dash = name.find('-', start);
    if (name.compare(0, start, kPrefix) != 0 || dash == std::string::npos || dash == start || dash - start > 9 ||
        dash + 1 == name.size())
        return 0;
    if (name.find_first_not_of("0123456789", start) != dash ||
        name.find_first_not_of("0123456789", dash + 1) != std::string::npos)
        return 0;
    return std::stol(name.substr(start, dash - start));
}

// Removes the private directories in dir whose run was killed before it
// could remove them itself (its process no longer runs). Another run's
// directory, live or not ours to judge, stays.
void RemoveLeftovers(const fs::path& dir)
{
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        long const owner = OwnerOf(it->path().filename().string());
        if (owner > 0 && owner != plat::CurrentProcessId() && it->is_directory(e) && !it->is_symlink(e) &&
            !plat::ProcessAlive(owner))
            fs::remove_all(it->path(), e);
    }
}

// Where the private directory goes. Beside the file the target finally
// names (through any links), so that the finished file is renamed into
// place; a FIFO or a device takes the bytes where it stands, so its
// directory (e.g. /dev/fd for a shell's >(...)) need not be writable and the
// system's temporary directory serves.
fs::path StagingBase(const fs::path& full, std::error_code& ec)
{
    fs::file_status const st = fs::status(full, ec);
    if (fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st)) {
        fs::path const temp = fs::temp_directory_path(ec);
        if (!ec)
            return temp;
    }
    ec.clear();
    if (fs::exists(st)) {
        fs::path const real = fs::canonical(full, ec);
        if (!ec)
            return real.parent_path();
        ec.clear();
    }
    return full.parent_path();
}

} // namespace

OutputStaging::OutputStaging(std::string target) : m_target(std::move(target)), m_answer(m_target)
{
    std::error_code ec;
    fs::path const full = fs::absolute(m_target, ec);
    fs::path const parent = full.parent_path();
    fs::path const name = full.filename();
    m_targetDir = parent.string();
    if (ec || name.empty() || !fs::is_directory(parent, ec)) {
        m_failure = "there is no directory " + parent.string();
        return;
    }
    fs::path const base = StagingBase(full, ec);
    RemoveLeftovers(base);
    std::string const stamp = kPrefix + std::to_string(plat::CurrentProcessId()) + "-";
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path const dir = base / (stamp + std::to_string(random() % 100000000u));
        if (fs::create_directory(dir, ec)) {
            m_dir = dir.string();
            m_answer = (dir / name).string();
            return;
        }
        if (ec) {
            m_failure = "cannot create a file in " + base.string() + ": " + ec.message();
            return;
        }
    }
    m_failure = "cannot create a file in " + base.string();
}

OutputStaging::~OutputStaging() { Discard(); }

void OutputStaging::Discard()
{
    if (m_dir.empty())
        return;
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

bool OutputStaging::Commit(std::string* reason)
{
    std::error_code ec;
    if (m_dir.empty() || !fs::exists(m_answer, ec)) {
        *reason = "the command wrote no file";
        return false;
    }
    return tarvel::MoveFileWhole(m_answer, fs::absolute(m_target, ec).string(), reason);
}

} // namespace cli
