#include "cli/output_staging.h"

#include "operations/atomic_file.h"

#include <filesystem>
#include <random>

namespace cli {
namespace {
namespace fs = std::filesystem;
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
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path const dir = parent / (".tarvel-cli-" + std::to_string(random() % 100000000u));
        if (fs::create_directory(dir, ec)) {
            m_dir = dir.string();
            m_answer = (dir / name).string();
            return;
        }
        if (ec) {
            m_failure = "cannot create a file in " + parent.string() + ": " + ec.message();
            return;
        }
    }
    m_failure = "cannot create a file in " + parent.string();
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
