// The XMODEM-1K sender against lrzsz's rx on a pseudo-terminal. rx runs
// behind socat with a socket pair as its standard input and output: rx
// flushes its tty when it exits, which on a pseudo-terminal can swallow its
// last ACK.
#include "serial/serial_port.h"
#include "transfer/xmodem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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

bool OnPath(const std::string& program)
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

// socat with rx on the far side of a pseudo-terminal linked at Dir()/tty.
class RxBehindSocat {
public:
    explicit RxBehindSocat(const std::string& rxOptions)
    {
        char tmpl[] = "/tmp/tarvel-interop-XXXXXX";
        if (!::mkdtemp(tmpl))
            return;
        m_dir = tmpl;
        std::string const pty = "pty,raw,echo=0,link=" + Tty();
        // rx refuses absolute paths: it runs in the directory and writes out.bin.
        std::string const exec = "SYSTEM:cd " + m_dir + " && exec rx " + rxOptions + " out.bin";
        const char* argv[] = {"socat", pty.c_str(), exec.c_str(), nullptr};
        if (::posix_spawnp(&m_pid, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            m_pid = -1;
    }
    ~RxBehindSocat()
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
    std::string Output() const { return m_dir + "/out.bin"; }

    bool WaitForTty() const
    {
        for (int i = 0; i < 500 && m_pid > 0; ++i) {
            if (fs::exists(Tty()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits for socat (and rx) to end; its exit status, -1 if it did not end in time.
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
    std::mt19937 gen(static_cast<unsigned>(n));
    Bytes v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(gen());
    return v;
}

// What a receiver stores: the image, then SUB and zeros up to the block's end.
Bytes WithFill(Bytes data)
{
    if (data.size() % 1024 != 0) {
        data.push_back(0x1A);
        data.resize((data.size() + 1023) / 1024 * 1024, 0);
    }
    return data;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Case {
    const char* name;
    const char* rxOptions;
    std::size_t size;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class XmodemRxInterop : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(XmodemRxInterop, RxStoresTheImageAndTheFillOfItsLastBlock)
{
    if (!OnPath("socat") || !OnPath("rx"))
        GTEST_SKIP() << "socat and lrzsz's rx are needed (scripts/bootstrap installs them)";
    Case const c = GetParam();
    RxBehindSocat rx(c.rxOptions);
    ASSERT_TRUE(rx.WaitForTty()) << "socat did not make its pseudo-terminal";

    CSerialPort port;
    ASSERT_EQ(port.OpenPort(rx.Tty()), 1);
    ASSERT_EQ(port.ConfigurePort(38400, 8, 0, plat::NOPARITY, plat::ONESTOPBIT), 1);
    ASSERT_EQ(port.ConfigureTimeouts(0, 100, 0, 0, 0), 1);

    std::vector<std::uint32_t> progress;
    tarvel::XmodemSender sender(
        port,
        [&](WPARAM code, LPARAM value) {
            if (code == tarvel::XMODEM_NOTIFY_PROGRESS)
                progress.push_back(static_cast<std::uint32_t>(value));
            else
                delete reinterpret_cast<std::string*>(value);
        },
        false);
    Bytes const image = Image(c.size);
    int const result = sender.Send(image.data(), static_cast<int>(image.size()));
    port.ClosePort();

    EXPECT_EQ(result, static_cast<int>(c.size));
    EXPECT_EQ(rx.Wait(), 0) << "rx's exit status";
    Bytes const received = ReadFile(rx.Output());
    EXPECT_EQ(received.size(), WithFill(image).size());
    EXPECT_TRUE(received == WithFill(image)) << "the received file differs from the image";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), c.size);
}

INSTANTIATE_TEST_SUITE_P(Lrzsz, XmodemRxInterop,
                         ::testing::Values(Case{"Crc1025", "-c -q", 1025}, Case{"Crc64KiB", "-c -q", 65536},
                                           Case{"Sum3000", "-q", 3000}),
                         [](const auto& info) { return std::string(info.param.name); });
