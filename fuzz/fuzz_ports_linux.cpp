// The Linux port scan, as the port list's enumeration runs it, over a small
// fake sysfs tree whose texts come from the input: udev's database entry, a
// USB adapter's product and maker strings, a UART's type, and a simulator's
// registration file; and the natural order of port names. Parts of the input
// are separated by 0xFF.
#include "fuzz_line.h"

#include "platform/sysfs_ports.h"
#include "serial/enum_ports.h"

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;

void Put(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The tree: ttyUSB0 on a USB adapter, ttyS0 on the 8250 driver, ttyACM0
// without udev data; the files the input fills are rewritten per run.
const fs::path& Root()
{
    static const fs::path root = [] {
        fs::path const r = fuzzline::ScratchDir() / "root";
        fs::path const sys = r / "sys";
        fs::path const usb = sys / "devices/pci0000:00/usb1/1-1";
        fs::create_directories(usb / "1-1:1.0/ttyUSB0");
        Put(usb / "idVendor", "0403\n");
        fs::create_directories(sys / "class/tty/ttyUSB0");
        fs::create_symlink(usb / "1-1:1.0/ttyUSB0", sys / "class/tty/ttyUSB0/device");
        Put(sys / "class/tty/ttyUSB0/dev", "188:0\n");
        fs::path const uart = sys / "devices/platform/serial8250/tty/ttyS0";
        fs::create_directories(uart);
        fs::create_directories(sys / "bus/platform/drivers/serial8250");
        fs::create_symlink(sys / "bus/platform/drivers/serial8250", sys / "devices/platform/serial8250/driver");
        fs::create_directories(sys / "class/tty/ttyS0");
        fs::create_symlink(uart, sys / "class/tty/ttyS0/device");
        fs::path const acm = sys / "devices/pci0000:00/usb1/1-2/1-2:1.0/tty/ttyACM0";
        fs::create_directories(acm);
        fs::create_directories(sys / "class/tty/ttyACM0");
        fs::create_symlink(acm, sys / "class/tty/ttyACM0/device");
        fs::create_directories(r / "udev");
        fs::create_directories(r / "dev");
        fs::create_directories(r / "sim");
        ::setenv("TARVEL_SYSFS_ROOT", sys.c_str(), 1);
        ::setenv("TARVEL_UDEV_ROOT", (r / "udev").c_str(), 1);
        ::setenv("TARVEL_DEV_ROOT", (r / "dev").c_str(), 1);
        ::setenv("TARVEL_SIM_DIR", (r / "sim").c_str(), 1);
        return r;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> part(7);
    std::size_t k = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && k + 1 < part.size())
            ++k;
        else
            part[k].push_back(static_cast<char>(data[i]));
    }
    fs::path const r = Root();
    Put(r / "udev/c188:0", part[0]);
    Put(r / "sys/devices/pci0000:00/usb1/1-1/product", part[1]);
    Put(r / "sys/devices/pci0000:00/usb1/1-1/manufacturer", part[2]);
    Put(r / "sys/class/tty/ttyS0/type", part[3]);
    Put(r / "sim/registration", part[4]);

    std::vector<SSerInfo> ports;
    EnumerateSerialPorts(ports, false);
    for (const SSerInfo& p : ports)
        if (p.strFriendlyName.empty() || p.strDevicePath.empty())
            std::abort(); // every listed port can be shown and opened

    bool const ab = plat::NaturalLess(part[5], part[6]);
    bool const ba = plat::NaturalLess(part[6], part[5]);
    if ((ab && ba) || plat::NaturalLess(part[5], part[5]))
        std::abort(); // a strict order, or std::sort misbehaves
    return 0;
}
