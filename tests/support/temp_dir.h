// A new, empty folder of our own under the system's temporary folder, on any
// system (mkdtemp is POSIX only), and the scratch folder that goes with
// everything in it when the test is done.
//
//   testsupport::TempDir dir("tarvel-eeprom-");
//   std::string const image = dir.Write("image.bin", bytes);   // its full path
//   std::string const out = dir / "backup.bin";                 // a path in it
//   EXPECT_EQ(dir.Names(), std::vector<std::string>{"backup.bin", "image.bin"});
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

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

// A folder made by MakeTempDir (prefix names it, so that one left behind by a
// crashed run says whose it was) and removed, with what it holds, at the end.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "tarvel-test-") : m_path(MakeTempDir(prefix)) {}
    ~TempDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& Path() const { return m_path; }
    // The full path of name in the folder.
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    // Writes data as the file name in the folder; its full path.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& data) const
    {
        std::filesystem::path const p = m_path / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return p.string();
    }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_path))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path m_path;
};

} // namespace testsupport
