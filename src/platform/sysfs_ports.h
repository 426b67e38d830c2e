// The Linux port scan behind the device-interface stand-in: serial devices
// found in sysfs (and udev's database where present), and the simulated
// devices registered by tarvel-sim. Small pure helpers are exposed for tests.
#pragma once

#include <string>
#include <vector>

namespace plat {

struct FoundPort {
    std::string name;         // ttyUSB0
    std::string devicePath;   // /dev/ttyUSB0
    std::string friendlyName; // "FT232R USB UART (ttyUSB0)"
    std::string description;  // "FT232R USB UART"
    std::string location;     // "USB 1-1.2" for a device on USB; "" when unknown
};

struct ScanRoots {
    std::string sysfs = "/sys";
    std::string udev = "/run/udev/data";
    std::string dev = "/dev";
    // TARVEL_SYSFS_ROOT, TARVEL_UDEV_ROOT and TARVEL_DEV_ROOT where set.
    static ScanRoots FromEnvironment();
};

// Real serial ports under roots.sysfs/class/tty, in natural name order:
// ttyS with a UART behind it, ttyUSB, ttyACM and any other tty with a device
// and a device node.
std::vector<FoundPort> ScanSysfsPorts(const ScanRoots& roots);
// The real ports, then the live simulated ones.
std::vector<FoundPort> ScanAllPorts(const ScanRoots& roots);

// The value of "E:<key>=" in the text of a udev database entry; "" if absent.
std::string UdevProperty(const std::string& dbText, const std::string& key);
// ttyS2 < ttyS10 < ttyUSB0: names compared with their numbers as numbers.
bool NaturalLess(const std::string& a, const std::string& b);

} // namespace plat
