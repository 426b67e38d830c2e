// A new, empty folder of our own under the system's temporary folder, on any
// system (mkdtemp is POSIX only).
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace testsupport {

// An empty path when no folder could be made.
inline std::filesystem::path MakeTempDir(const std::string& prefix)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path const base = fs::temp_directory_path(ec);
    if (ec)
        return {};
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path const dir = base / (prefix + std::to_string(random() % 1000000000u));
        if (fs::create_directory(dir, ec))
            return dir;
    }
    return {};
}

} // namespace testsupport
