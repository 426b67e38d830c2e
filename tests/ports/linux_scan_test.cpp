// The Linux port scan: a fake sysfs tree with its udev database and device
// nodes, simulated-port registrations, and one run over the real /sys with
// the probe off (real ports are never opened by tests).
#ifdef __linux__

#include "platform/discovery.h"
#include "platform/sim_registry.h"
#include "platform/sysfs_ports.h"
#include "serial/box_recorder.h"
#include "serial/enum_ports.h"
#include "serial/pty_pair.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::BoxRecorder;
using testsupport::PtyPair;

namespace {

// Missing parent directories are created first, so a sysfs file at any depth takes one call. The
// text is written as given, trailing newline included.
void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Sets an environment variable for one test, restoring it afterwards.
class ScopedEnv {
public:
    // The old value is saved only if one was set, so the destructor can tell an unset variable
    // from an empty one.
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Keeps the caller's pointer, not a copy; every caller here passes a string literal, which
    // outlives the object.
    const char* m_name;
    std::optional<std::string> m_old;
};

// A machine with a 16550 on ttyS0 and ttyS10, an unused ttyS1, an FTDI
// adapter on ttyUSB0, a CDC-ACM board known to udev on ttyACM0, a console
// tty0 and a UART without a device node (ttyAMA0).
class FakeMachine {
public:
    // Each port's directory under its device holds a type or dev file, the class/tty entry of the
    // same name links to that directory, and its device link points back to the parent device.
    FakeMachine()
    {
        fs::path const sys = m_root / "sys";
        fs::path const devices = sys / "devices";
        fs::path const tty = sys / "class" / "tty";
        fs::path const platform = devices / "platform" / "serial8250";
        fs::create_directories(devices / "platform" / "drivers" / "serial8250");
        fs::create_directories(platform / "tty");
        fs::create_directories(tty);
        fs::create_symlink(devices / "platform" / "drivers" / "serial8250", platform / "driver");
        // ttyS0 and ttyS1 differ only in their type file, and ttyAMA0 has no type file and no node
        // under dev. Of the three, the first test expects only ttyS0 in the list.
        Uart(tty, platform, "ttyS0", "4");
        Uart(tty, platform, "ttyS1", "0");
        Uart(tty, platform, "ttyAMA0", "");
        // A line behind the serial-base layer of newer kernels: the port's
        // own driver is "port"; the hardware's is two levels up.
        fs::path const port = platform / "serial8250:0" / "serial8250:0.10";
        fs::create_directories(sys / "bus" / "serial-base" / "drivers" / "port");
        fs::create_directories(port);
        fs::create_symlink(sys / "bus" / "serial-base" / "drivers" / "port", port / "driver");
        Uart(tty, port, "ttyS10", "4");

        // The tty of ttyUSB0 sits one level below the interface directory, while ttyACM0 sits
        // directly under its interface. The vendor and product files are on the USB device above
        // both.
        fs::path const ftdi = devices / "pci0000:00" / "usb1" / "1-1";
        Write(ftdi / "idVendor", "0403\n");
        Write(ftdi / "product", "FT232R USB UART\n");
        Write(ftdi / "manufacturer", "FTDI\n");
        UsbTty(tty, ftdi / "1-1:1.0" / "ttyUSB0", "ttyUSB0", "188:0");

        fs::path const acm = devices / "pci0000:00" / "usb1" / "1-2";
        Write(acm / "idVendor", "2341\n");
        UsbTty(tty, acm / "1-2:1.0", "ttyACM0", "166:0");
        // The file name is c plus the major:minor written to ttyACM0's dev file. Its
        // ID_MODEL_FROM_DATABASE value becomes the port's description in the first test.
        Write(m_root / "udev" / "c166:0", "S:serial/by-id/usb-Arduino\nE:ID_MODEL=Uno_R3\nE:ID_MODEL_FROM_DATABASE=Uno R3 (CDC ACM)\n");

        fs::create_directories(tty / "tty0"); // a virtual console: no device
        // Every listed name gets an empty plain file, so a probe that tries to open one of these
        // fails.
        for (const char* node : {"ttyS0", "ttyS1", "ttyS10", "ttyUSB0", "ttyACM0", "tty0"})
            Write(m_root / "dev" / node, "");
    }
    plat::ScanRoots Roots() const
    {
        plat::ScanRoots r;
        r.sysfs = (m_root / "sys").string();
        r.udev = (m_root / "udev").string();
        r.dev = (m_root / "dev").string();
        return r;
    }
    fs::path Root() const { return m_root; }

private:
    // An empty type writes no type file at all.
    static void Uart(const fs::path& tty, const fs::path& device, const std::string& name, const std::string& type)
    {
        fs::path const dir = device / "tty" / name;
        fs::create_directories(dir);
        if (!type.empty())
            Write(dir / "type", type + "\n");
        fs::create_symlink(dir, tty / name);
        fs::create_symlink(device, dir / "device");
    }
    static void UsbTty(const fs::path& tty, const fs::path& device, const std::string& name, const std::string& dev)
    {
        fs::path const dir = device / "tty" / name;
        fs::create_directories(dir);
        Write(dir / "dev", dev + "\n");
        fs::create_symlink(dir, tty / name);
        fs::create_symlink(device, dir / "device");
    }

    // Members are built in declaration order, so the temporary directory exists before m_root is
    // initialised from it.
    testsupport::TempDir m_dir{"tarvel-ports-"};
    fs::path const m_root = m_dir.Path();
};

// The fake tree is built first, then the variables that point the scan at it, then the recorder.
// Teardown runs in reverse, so the environment is restored before the tree is deleted.
struct LinuxScanTest : ::testing::Test {
    FakeMachine machine;
    ScopedEnv sysfs{"TARVEL_SYSFS_ROOT", machine.Roots().sysfs};
    ScopedEnv udev{"TARVEL_UDEV_ROOT", machine.Roots().udev};
    ScopedEnv dev{"TARVEL_DEV_ROOT", machine.Roots().dev};
    // Registrations go inside the temporary tree and are deleted with it.
    ScopedEnv sims{"TARVEL_SIM_DIR", (machine.Root() / "sim").string()};
    BoxRecorder boxes;
};

} // namespace

TEST_F(LinuxScanTest, ListsRealUartsAndUsbAdaptersWithTheirNames)
{
    std::vector<SSerInfo> ports;
    // With the probe off, the plain files under dev are never opened.
    EnumerateSerialPorts(ports, false);
    struct Expected {
        std::string path, friendly, description;
        int usb;
    };
    std::string const dev = machine.Roots().dev;
    // The expected names are in natural order: ttyACM0 comes first and ttyS10 comes after ttyS0.
    // ttyS1, ttyAMA0 and tty0 are absent. Each friendly name is the description followed by the
    // kernel name in parentheses.
    std::vector<Expected> const expected = {
        {dev + "/ttyACM0", "Uno R3 (CDC ACM) (ttyACM0)", "Uno R3 (CDC ACM)", 1},
        {dev + "/ttyS0", "Communications Port (ttyS0)", "Communications Port", 0},
        {dev + "/ttyS10", "Communications Port (ttyS10)", "Communications Port", 0},
        {dev + "/ttyUSB0", "FT232R USB UART (ttyUSB0)", "FT232R USB UART", 1},
    };
    ASSERT_EQ(ports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ports[i].strDevicePath, expected[i].path);
        EXPECT_EQ(ports[i].strFriendlyName, expected[i].friendly);
        EXPECT_EQ(ports[i].strDescription, expected[i].description);
        // Set only for the two devices under the usb1 tree.
        EXPECT_EQ(ports[i].bUsb, expected[i].usb) << expected[i].path;
        EXPECT_EQ(ports[i].strPortName, "");
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(LinuxScanTest, LiveSimulatedPortsFollowTheRealOnesAndTheProbeOpensEach)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    std::string error;
    ASSERT_TRUE(plat::RegisterSimulatedPort(pty.SlavePath(), "Simulated KELDA517 (pts/3)", "", &error)) << error;

    // A registration whose owner has exited is not listed.
    pid_t const child = fork();
    if (child == 0) {
        plat::RegisterSimulatedPort("/dev/null", "Simulated ghost (null)", "ghost");
        _exit(0);
    }
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);

    std::vector<SSerInfo> ports;
    EnumerateSerialPorts(ports, false);
    // The four real ports plus the one live registration; the registration left by the exited
    // child is dropped.
    ASSERT_EQ(ports.size(), 5u);
    EXPECT_EQ(ports.back().strDevicePath, pty.SlavePath());
    EXPECT_EQ(ports.back().strFriendlyName, "Simulated KELDA517 (pts/3)");
    // The description is the registered name without its trailing parenthesised part.
    EXPECT_EQ(ports.back().strDescription, "Simulated KELDA517");
    EXPECT_EQ(ports.back().bUsb, 0);

    // The fake device nodes are plain files and do not open; the pseudo-terminal does.
    EnumerateSerialPorts(ports, true);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].strDevicePath, pty.SlavePath());

    plat::UnregisterSimulatedPort(pty.SlavePath());
    // Unregistering the last live entry leaves the registry empty.
    EXPECT_TRUE(plat::ListSimulatedPorts().empty());
}

TEST(LinuxScanHelpers, UdevPropertiesAndNaturalOrder)
{
    std::string const db = "S:serial/by-id/x\nE:ID_MODEL=Uno_R3\nE:ID_MODEL_FROM_DATABASE= Uno R3 \nE:ID_MODEL_ID=0043\n";
    EXPECT_EQ(plat::UdevProperty(db, "ID_MODEL"), "Uno_R3");
    // The value is trimmed of its surrounding spaces, and a missing key gives an empty string.
    EXPECT_EQ(plat::UdevProperty(db, "ID_MODEL_FROM_DATABASE"), "Uno R3");
    EXPECT_EQ(plat::UdevProperty(db, "ID_VENDOR"), "");

    std::vector<std::string> names = {"ttyUSB10", "ttyS10", "ttyUSB2", "ttyS2", "ttyACM0", "ttyS02", "ttyS"};
    std::sort(names.begin(), names.end(), plat::NaturalLess);
    // Digit runs compare by value: ttyS2 and ttyS02 tie on value and then sort with ttyS2 first. A
    // name with no digits sorts before the same prefix with digits.
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS", "ttyS2", "ttyS02", "ttyS10", "ttyUSB2", "ttyUSB10"}));
}

TEST(LinuxScanRealSys, RunsOverThisMachineWithoutOpeningAnything)
{
    // An empty directory of simulated ports, so only real hardware is listed.
    testsupport::TempDir registry("tarvel-sims-");
    ScopedEnv sims("TARVEL_SIM_DIR", registry.Path().string());
    BoxRecorder boxes;
    std::vector<SSerInfo> ports;
    ASSERT_NO_THROW(EnumerateSerialPorts(ports, false));
    for (const auto& p : ports) {
        // rfind at position 0 checks that the path starts with "/dev/".
        EXPECT_EQ(p.strDevicePath.rfind("/dev/", 0), 0u) << p.strDevicePath;
        EXPECT_FALSE(p.strFriendlyName.empty());
        EXPECT_FALSE(p.strDescription.empty());
        // Printed so the ports found on this machine appear in the test log.
        std::cout << "  found " << p.strDevicePath << ": " << p.strFriendlyName << (p.bUsb ? " [USB]" : "") << "\n";
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

#endif
