// The YMODEM batch sender against lrzsz's rb on a pseudo-terminal. rb runs
// behind socat with a socket pair as its standard input and output (rb
// flushes its tty when it exits, which on a pseudo-terminal can swallow its
// last ACK), in a scratch directory where it stores the file under the name
// from block 0. rb waits about a second before its first 'C'.
#include "serial/serial_port.h"
#include "transfer/instream.h"
#include "transfer/ymodem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

bool Installed(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        auto const colon = rest.find(':');
        std::string const dir = rest.substr(0, colon);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return false;
}

// socat with rb on the far side of a pseudo-terminal linked at Dir()/tty.
class RbBehindSocat {
public:
    RbBehindSocat()
    {
        char tmpl[] = "/tmp/tarvel-rb-XXXXXX";
        if (!::mkdtemp(tmpl))
            return;
        m_dir = tmpl;
        fs::create_directory(Received());
        std::string const pty = "pty,raw,echo=0,link=" + Tty();
        std::string const exec = "SYSTEM:cd " + Received() + " && exec rb -q";
        const char* argv[] = {"socat", pty.c_str(), exec.c_str(), nullptr};
        if (::posix_spawnp(&m_pid, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            m_pid = -1;
    }
    ~RbBehindSocat()
    {
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::error_code ec;
        if (!m_dir.empty())
            fs::remove_all(m_dir, ec);
    }

    std::string Tty() const { return m_dir + "/tty"; }
    // rb's working directory: only what it received lands here.
    std::string Received() const { return m_dir + "/in"; }

    bool WaitForTty() const
    {
        for (int i = 0; i < 500 && m_pid > 0; ++i) {
            if (fs::exists(Tty()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // socat's exit status once rb has ended; -1 if it did not end within 10 s.
    int Wait()
    {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    std::string m_dir;
    pid_t m_pid = -1;
};

Bytes Image(std::size_t n)
{
    std::mt19937 gen(static_cast<unsigned>(n) + 6);
    Bytes v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(gen());
    return v;
}

Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(YmodemRbInterop, RbStoresTheFileUnderItsLowerCasedNameWithTheExactSize)
{
    if (!Installed("socat") || !Installed("rb"))
        GTEST_SKIP() << "socat and lrzsz's rb are needed (scripts/bootstrap installs them)";
    RbBehindSocat rb;
    ASSERT_TRUE(rb.WaitForTty()) << "socat did not make its pseudo-terminal";

    CSerialPort port;
    ASSERT_EQ(port.OpenPort(rb.Tty()), 1);
    ASSERT_EQ(port.ConfigurePort(115200, 8, 0, plat::NOPARITY, plat::ONESTOPBIT), 1);
    ASSERT_EQ(port.ConfigureTimeouts(0, 100, 0, 0, 0), 1);
    // As the decoder download leaves the port: a read constant of 100 ms.
    port.DrainInputFast();

    // 1024-byte blocks, then 128-byte blocks, the last one filled with SUB.
    Bytes const image = Image(3 * 1024 + 300);
    tarvel::InArray stream(image.data(), static_cast<std::uint32_t>(image.size()));
    std::uint8_t ignoreNak = 1;
    std::vector<std::uint64_t> progress;
    tarvel::YmodemSender sender(port, ignoreNak, [&](std::uint64_t n) { progress.push_back(n); });
    int const result = sender.YmodemSendBatch("Kernel_Image.BIN", image.size(), stream);
    port.ClosePort();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(sender.m_startChar, 'C');
    EXPECT_EQ(rb.Wait(), 0) << "rb's exit status";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(rb.Received()))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names, std::vector<std::string>{"kernel_image.bin"});
    Bytes const received = ReadFile(fs::path(rb.Received()) / "kernel_image.bin");
    EXPECT_EQ(received.size(), image.size());
    EXPECT_TRUE(received == image) << "the received file differs from the image";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), image.size());
}
