// The fixture of the tests that run tarvel-cli as a process: a private
// folder, port discovery on empty fake trees (no real serial port is ever
// opened), a private simulator registry, and files in and out.
#pragma once

#include "cli_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace clitest {

namespace fs = std::filesystem;
using SimChild = testsupport::SimProcess; // tarvel-sim started before tarvel-cli runs
using Bytes = std::vector<std::uint8_t>;

inline Bytes Pattern(std::size_t size, unsigned seed)
{
    Bytes b(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct CliTest : ::testing::Test {
    testsupport::TempDir scratch{"tarvel-cli-test-"};
    fs::path const dir = scratch.Path();

    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        for (const char* d : {"registry", "sys", "udev", "dev"})
            fs::create_directories(dir / d);
        setenv("TARVEL_SIM_DIR", (dir / "registry").c_str(), 1);
        setenv("TARVEL_SYSFS_ROOT", (dir / "sys").c_str(), 1);
        setenv("TARVEL_UDEV_ROOT", (dir / "udev").c_str(), 1);
        setenv("TARVEL_DEV_ROOT", (dir / "dev").c_str(), 1);
        setenv("TARVEL_SIM", testsupport::SimProgram(), 1);
    }

    std::string P(const std::string& name) const { return (dir / name).string(); }
    std::string Write(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(P(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
        return P(name);
    }
    Bytes Read(const std::string& name) const
    {
        std::ifstream in(P(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const { return fs::exists(dir / name); }
    // Staging directories that a run left behind.
    int Leftovers() const
    {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir))
            n += e.path().filename().string().rfind(".tarvel-cli-", 0) == 0;
        return n;
    }
};

} // namespace clitest
