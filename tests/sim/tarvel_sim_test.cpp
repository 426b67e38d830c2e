// tarvel-sim as a process: the pseudo-terminal it offers, the files it keeps,
// its registration in the port discovery, its command line.
#include "platform/sim_registry.h"

#include "host.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using simtest::B;
using simtest::Bytes;
using simtest::S;

// A running tarvel-sim whose first output line (the terminal's path) the test
// reads itself; standard output and error are kept apart.
struct SimProcess : testsupport::SimProcess {
    // FirstLine::LeaveToTest leaves the first output line unread, so each test gets the terminal's
    // path with ReadLine.
    explicit SimProcess(const std::vector<std::string>& args) : testsupport::SimProcess(args, FirstLine::LeaveToTest)
    {
    }
};

// The host end: the pseudo-terminal's slave opened with plain termios.
class Terminal {
public:
    // O_NOCTTY keeps the slave from becoming the test's controlling terminal. On failure m_fd is
    // -1, which IsOpen reports.
    explicit Terminal(const std::string& path) : m_fd(open(path.c_str(), O_RDWR | O_NOCTTY)) {}
    ~Terminal()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool IsOpen() const { return m_fd >= 0; }
    // Returns the output speed from the terminal's current termios. The result of tcgetattr is not
    // checked, so on failure the zeroed struct is read.
    speed_t Speed() const
    {
        termios t{};
        tcgetattr(m_fd, &t);
        return cfgetospeed(&t);
    }
    // One write call must take every byte. Because this is a void function, a failing ASSERT only
    // returns from it.
    void Write(const Bytes& bytes) { ASSERT_EQ(write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Reads until quietMs pass without a byte (or 10 s in all).
    Bytes Read(int quietMs = 300)
    {
        Bytes in;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Stops when poll sees no input for quietMs or fails, when read returns 0 or an error, or
        // after 10 s in all. So a stream that never pauses still ends.
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0)
                break;
            std::uint8_t buf[4096];
            ssize_t const n = read(m_fd, buf, sizeof buf);
            if (n <= 0)
                break;
            in.insert(in.end(), buf, buf + n);
        }
        return in;
    }

private:
    int m_fd;
};

// Checks up to 500 times, 10 ms apart, which gives the file about 5 s to appear.
bool WaitForFile(const fs::path& path)
{
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

// Collects the ".port" files in dir. This directory_iterator overload throws if dir cannot be
// opened.
std::vector<fs::path> Registrations(const fs::path& dir)
{
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".port")
            files.push_back(e.path());
    return files;
}

struct TarvelSimTest : ::testing::Test {
    testsupport::TempDir scratch{"tarvel-sim-test-"};
    // Declared after scratch because it is taken from scratch's path.
    fs::path const dir = scratch.Path();

    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        // Points TARVEL_SIM_DIR at a "registry" folder inside the scratch directory, replacing any
        // value already set. TearDown removes it so later tests do not see it.
        setenv("TARVEL_SIM_DIR", (dir / "registry").c_str(), 1);
    }
    void TearDown() override { unsetenv("TARVEL_SIM_DIR"); }
};

TEST_F(TarvelSimTest, OffersAPseudoTerminalAtTheModelsSpeed)
{
    struct Case {
        const char* model;
        speed_t speed;
    };
    // The model names are given in differing case, "osk742" among them, and the last model expects
    // 115200 rather than 38400.
    for (auto c : {Case{"KELDA517", B38400}, Case{"osk742", B38400}, Case{"MPEG4DECODER", B115200}}) {
        SimProcess sim({"--model", c.model, "--no-register"});
        std::string const path = sim.ReadLine();
        // rfind with position 0 returns 0 only when the path begins with "/dev/pts/".
        ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << c.model << ": " << path;
        Terminal term(path);
        ASSERT_TRUE(term.IsOpen());
        EXPECT_EQ(term.Speed(), c.speed) << c.model;
        // Stop must report an exit status of 0 after the signal.
        EXPECT_EQ(sim.Stop(SIGTERM), 0);
    }
}

TEST_F(TarvelSimTest, AnswersEveryHostThatOpensTheTerminal)
{
    SimProcess sim({"--model", "KELDA518", "--serial", "54321", "--no-register"});
    std::string const path = sim.ReadLine();
    // Each of three successive opens of the same path must get the serial number, framed by 0x02
    // and 0x04.
    for (int i = 0; i < 3; ++i) {
        Terminal term(path);
        term.Write({0x13});
        EXPECT_EQ(S(term.Read()), "\x02" "54321\x04") << "open " << i;
    }
    EXPECT_EQ(sim.Stop(SIGINT), 0);
}

TEST_F(TarvelSimTest, KeepsReceivedImagesInFilesWrittenWhole)
{
    fs::path const firmwareOut = dir / "firmware.bin";
    fs::path const eepromIn = dir / "eeprom-in.bin";
    fs::path const eepromOut = dir / "eeprom-out.bin";
    Bytes const eeprom = simtest::Pattern(8192, 21);
    std::ofstream(eepromIn, std::ios::binary).write(reinterpret_cast<const char*>(eeprom.data()), eeprom.size());

    // "--erase-ms 100" shortens the erase so the "CC" arrives within Read(500).
    SimProcess sim({"--model", "OSK742", "--erase-ms", "100", "--firmware-out", firmwareOut.string(), "--eeprom",
                    eepromIn.string(), "--eeprom-out", eepromOut.string(), "--no-register"});
    Terminal term(sim.ReadLine());

    term.Write({'R'});
    EXPECT_EQ(term.Read(), eeprom);

    term.Write({'F'});
    EXPECT_EQ(S(term.Read(500)), "CC");
    Bytes const image = simtest::Pattern(2048, 22);
    term.Write(simtest::Frame(1, Bytes(image.begin(), image.begin() + 1024), true));
    EXPECT_EQ(term.Read(), Bytes{0x06});
    // After the first block is acknowledged, the firmware file must not exist yet.
    EXPECT_FALSE(fs::exists(firmwareOut)) << "nothing before the transfer ends";
    term.Write(simtest::Frame(2, Bytes(image.begin() + 1024, image.end()), true));
    EXPECT_EQ(term.Read(), Bytes{0x06});
    term.Write({0x04});
    // The EOT is acknowledged with 0x06, then the report follows, each line ending in CRLF.
    EXPECT_EQ(S(term.Read()), "\x06" "Firmware received: 2048 Bytes\r\nFlash programmed\r\nReady:\r\n");
    // The file may appear only after the report, so the test waits for it.
    ASSERT_TRUE(WaitForFile(firmwareOut));
    std::ifstream in(firmwareOut, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), image);
    EXPECT_FALSE(fs::exists(eepromOut)) << "written only after an EEPROM update";
    EXPECT_EQ(sim.Stop(SIGTERM), 0);
}

TEST_F(TarvelSimTest, RegisteredWhileRunningAndUnregisteredBySignals)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SimProcess sim({"--model", "KELDA517"});
        std::string const path = sim.ReadLine();
        ASSERT_FALSE(path.empty());
        std::vector<plat::SimulatedPort> ports;
        // Polls the discovery for up to 200 × 10 ms until the registration shows up.
        for (int i = 0; i < 200 && ports.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ports = plat::ListSimulatedPorts();
        }
        ASSERT_EQ(ports.size(), 1u);
        EXPECT_EQ(ports[0].devicePath, path);
        // substr(5) drops the leading "/dev/", so "/dev/pts/3" becomes "pts/3" in the name.
        EXPECT_EQ(ports[0].friendlyName, "Simulated KELDA517 (" + path.substr(5) + ")");

        EXPECT_EQ(sim.Stop(sig), 0) << strsignal(sig);
        // Stopping by either signal must leave no ".port" file in the registry folder.
        EXPECT_TRUE(Registrations(dir / "registry").empty()) << strsignal(sig);
    }
}

TEST_F(TarvelSimTest, RefusesUnusableCommandLines)
{
    std::vector<std::vector<std::string>> const cases = {
        {},
        {"--model", "KELDA519"},
        {"--model", "KELDA517", "--bogus"},
        {"--model", "KELDA517", "--serial", "12a45"},
        {"--model", "KELDA517", "--eeprom", (dir / "missing.bin").string()},
        {"--model", "OSK740", "--eeprom-out", "x.bin"},
        {"--model", "KELDA517", "--streaming"},
        {"--model", "MPEG4DECODER", "--firmware-out", "x.bin"},
        {"--model", "KELDA517", "--nak-block", "zero"},
        {"--model", "KELDA517", "--no-answer", "everything"},
        {"--model"},
    };
    for (const auto& args : cases) {
        SimProcess sim(args);
        // Every unusable command line must exit with status 2 and print a "tarvel-sim: " message
        // on standard error.
        EXPECT_EQ(sim.Wait(), 2) << testing::PrintToString(args);
        EXPECT_NE(sim.Errors().find("tarvel-sim: "), std::string::npos) << testing::PrintToString(args);
    }
    SimProcess help({"--help"});
    // --help exits with 0 and its standard output must name each of these options.
    EXPECT_EQ(help.Wait(), 0);
    std::string const text = help.Output();
    for (const char* option : {"--model NAME", "--firmware-out PATH", "--no-eot-ack", "--no-register"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

} // namespace
