#include "cli/output_staging.h"

#include "operations/atomic_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace cli {
namespace {
namespace fs = std::filesystem;
} // namespace

OutputStaging::OutputStaging(std::string target) : m_target(std::move(target)), m_answer(m_target)
{
    std::error_code ec;
    fs::path const parent = fs::absolute(m_target, ec).parent_path();
    fs::path const name = fs::path(m_target).filename();
    if (ec || name.empty() || !fs::is_directory(parent, ec))
        return;
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path const dir = parent / (".tarvel-cli-" + std::to_string(random() % 100000000u));
        if (fs::create_directory(dir, ec)) {
            m_dir = dir.string();
            m_answer = (dir / name).string();
            return;
        }
        if (ec)
            return; // not writable: the command shall meet that itself
    }
}

OutputStaging::~OutputStaging() { Discard(); }

void OutputStaging::Discard()
{
    if (m_dir.empty())
        return;
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

bool OutputStaging::Commit(const std::string& written, std::string* finalPath, std::string* reason)
{
    if (m_dir.empty()) {
        *finalPath = written;
        return true;
    }
    std::error_code ec;
    fs::path const target = fs::absolute(m_target, ec).parent_path() / fs::path(written).filename();
    *finalPath = target.string();
    std::ifstream in(written, std::ios::binary);
    if (!in) {
        *reason = "the command wrote no file";
        return false;
    }
    std::vector<std::uint8_t> const bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!tarvel::WriteFileWhole(target.string(), bytes.data(), bytes.size(), reason))
        return false;
    fs::remove(written, ec);
    return true;
}

} // namespace cli
