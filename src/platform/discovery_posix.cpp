// Port discovery on Linux. It answers the calls of the device-interface scan
// (the newest method of finding ports) with what sysfs knows: it reports a
// version >= 5, a system directory holding the scanner, and lists serial
// devices with their names, descriptions and locations.
#include "platform/discovery.h"
#include "platform/sim_registry.h"
#include "platform/sysfs_ports.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace plat {
namespace {

// Returns the whole file, or "" when it cannot be opened; an empty file also gives "", and callers
// treat both alike.
std::string ReadSmallFile(const fs::path& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Strips leading and trailing whitespace, such as the newline that ends a sysfs attribute.
std::string Trim(std::string s)
{
    auto const notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

std::string Env(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    // An unset variable and an empty one both give the fallback.
    return v && *v ? v : fallback;
}

// The canonical directory a sysfs link points at, or "" when it is missing.
fs::path Resolve(const fs::path& link)
{
    // The error_code overload returns an empty path for a missing or broken link instead of
    // throwing.
    std::error_code ec;
    fs::path p = fs::canonical(link, ec);
    return ec ? fs::path() : p;
}

// The USB device (the directory with idVendor) above a port's device, or "".
fs::path UsbDeviceAbove(fs::path dir, const fs::path& root)
{
    std::error_code ec;
    // Walks from the port's device up through its parents and stops at the sysfs root or the
    // filesystem root. It returns the first directory holding an idVendor file.
    for (; !dir.empty() && dir != dir.root_path() && dir != root; dir = dir.parent_path())
        if (fs::exists(dir / "idVendor", ec))
            return dir;
    return {};
}

// The driver of a port's hardware. Newer kernels put a "serial-base" layer
// (drivers "port" and "ctrl") between a UART line and its hardware; the
// driver that names the hardware is the first one above that layer.
std::string HardwareDriver(fs::path device)
{
    // Looks at most four levels, starting with the device itself, and skips levels with no bound
    // driver.
    for (int level = 0; level < 4 && !device.empty(); ++level, device = device.parent_path()) {
        fs::path const driver = Resolve(device / "driver");
        if (driver.empty())
            continue;
        // A driver link resolves to .../serial-base/drivers/<name>, so the grandparent's name
        // identifies that layer's drivers.
        if (driver.parent_path().parent_path().filename() == "serial-base")
            continue;
        return driver.filename().string();
    }
    return {};
}

std::string DriverText(const std::string& driver)
{
    // rfind(x, 0) == 0 is a prefix test. Names starting with "serial" or "8250" get the generic
    // text, and any other driver is named, e.g. "ftdi_sio" gives "ftdi_sio serial port".
    if (driver.rfind("serial", 0) == 0 || driver.rfind("8250", 0) == 0)
        return "Communications Port";
    if (driver.empty())
        return "Serial Port";
    return driver + " serial port";
}

std::string UdevEntry(const ScanRoots& roots, const fs::path& ttyDir)
{
    // The tty's dev file holds "major:minor", e.g. "4:64", and the udev record is read from the
    // file "c4:64" under the udev root.
    std::string const dev = Trim(ReadSmallFile(ttyDir / "dev"));
    if (dev.empty())
        return {};
    return ReadSmallFile(fs::path(roots.udev) / ("c" + dev));
}

std::string Spaced(std::string s)
{
    // Turns underscores into spaces, e.g. "USB_Serial" gives "USB Serial".
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

// The product text shown for a port: USB strings, udev's names, or the driver.
std::string ProductText(const fs::path& usbDevice, const std::string& udev, const std::string& driver)
{
    // The preference order is the USB product string, the udev database model, udev's ID_MODEL
    // (USB only), the USB manufacturer, and then the driver text.
    if (!usbDevice.empty()) {
        std::string const product = Trim(ReadSmallFile(usbDevice / "product"));
        if (!product.empty())
            return product;
    }
    std::string const fromDb = UdevProperty(udev, "ID_MODEL_FROM_DATABASE");
    if (!fromDb.empty())
        return fromDb;
    std::string const model = UdevProperty(udev, "ID_MODEL");
    if (!model.empty() && !usbDevice.empty())
        return Spaced(model);
    if (!usbDevice.empty()) {
        std::string const maker = Trim(ReadSmallFile(usbDevice / "manufacturer"));
        // A manufacturer "X" gives "X USB Serial Port".
        return maker.empty() ? "USB Serial Port" : maker + " USB Serial Port";
    }
    return DriverText(driver);
}

// A ttyS line is a real UART when its type is not 0 (PORT_UNKNOWN); without a
// type file, when a driver is bound to its device.
bool IsSerialTty(const std::string& name, const fs::path& ttyDir)
{
    std::error_code ec;
    // Returns false when there is no device link.
    if (!fs::exists(ttyDir / "device", ec))
        return false; // virtual consoles, pseudo-terminals
    // Only ttyS lines need the type check; any other name with a device link counts as a port.
    if (name.rfind("ttyS", 0) != 0)
        return true;
    std::string const type = Trim(ReadSmallFile(ttyDir / "type"));
    // Type "0" means unknown and is rejected; any other value, such as "4", counts.
    if (!type.empty())
        return type != "0";
    return fs::exists(ttyDir / "device" / "driver", ec);
}

FoundPort Describe(const ScanRoots& roots, const std::string& name, const fs::path& ttyDir)
{
    FoundPort port;
    port.name = name;
    port.devicePath = (fs::path(roots.dev) / name).string();
    fs::path const device = Resolve(ttyDir / "device");
    // The sysfs root is made canonical because the device path is canonical too; the upward walk
    // compares the two to know where to stop.
    fs::path const usb = device.empty() ? fs::path() : UsbDeviceAbove(device, Resolve(roots.sysfs));
    std::string const driver = device.empty() ? std::string() : HardwareDriver(device);
    std::string const product = ProductText(usb, UdevEntry(roots, ttyDir), driver);
    // E.g. product "USB Serial Port" on ttyUSB0 gives "USB Serial Port (ttyUSB0)".
    port.friendlyName = product + " (" + name + ")";
    port.description = product;
    // The location is the USB device directory's name, e.g. "USB 1-2". Non-USB ports keep an empty
    // location, and the property query then fails for it.
    if (!usb.empty())
        port.location = "USB " + usb.filename().string();
    return port;
}

// ---------------------------------------------------------------- the backend

struct DeviceList {
    // A snapshot taken when the list is created. The list's own address serves as its HDEVINFO.
    std::vector<FoundPort> ports;
};

// Answers SetupAPI calls from a per-list snapshot of scanned ports. Each interface carries a
// 1-based port index in its Reserved field, and the detail and property calls find the port again
// through that index.
class PosixDiscovery : public Discovery {
public:
    BOOL GetVersionExA(OSVERSIONINFOA* info) override
    {
        // The caller must set dwOSVersionInfoSize to sizeof(OSVERSIONINFOA), i.e. 148.
        if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
            return Fail(ERROR_INVALID_PARAMETER);
        info->dwMajorVersion = 10;
        info->dwMinorVersion = 0;
        info->dwBuildNumber = 0;
        info->dwPlatformId = VER_PLATFORM_WIN32_NT;
        info->szCSDVersion[0] = 0;
        return 1;
    }

    UINT GetSystemDirectoryA(char* buffer, UINT size) override
    {
        std::string const dir = SystemDirectory();
        // size must leave room for the terminator: "/sys" needs at least 5 and returns 4.
        if (!buffer || size <= dir.size())
            return 0;
        std::memcpy(buffer, dir.c_str(), dir.size() + 1);
        return static_cast<UINT>(dir.size());
    }

    // An exact string comparison with LibraryPath, so a path with different case or slashes is
    // reported missing.
    bool FileExists(const char* path) override { return path && path == LibraryPath(); }

    HMODULE LoadLibraryA(const char* path) override
    {
        if (!FileExists(path)) {
            Fail(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        // Every successful load returns the same handle, the address of m_module.
        return &m_module;
    }

    FARPROC GetProcAddress(HMODULE module, const char* name) override
    {
        // Handles not made by this backend get no entry points.
        return module == &m_module ? SetupApiEntry(name) : nullptr;
    }

    // Nothing is released; the handle stays usable after being freed.
    BOOL FreeLibrary(HMODULE module) override { return module == &m_module ? 1 : Fail(ERROR_INVALID_HANDLE); }

    HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char*, HWND_, DWORD flags) override
    {
        // The scan runs before the lock is taken, so the lock covers only the map. Another GUID,
        // or flags without DIGCF_DEVICEINTERFACE, still yields a valid list, only an empty one.
        auto list = std::make_unique<DeviceList>();
        if (classGuid && *classGuid == GUID_DEVINTERFACE_COMPORT && (flags & DIGCF_DEVICEINTERFACE))
            list->ports = ScanAllPorts(ScanRoots::FromEnvironment());
        std::lock_guard lock(m_lock);
        DeviceList* raw = list.get();
        // The map owns the list until SetupDiDestroyDeviceInfoList erases it.
        m_lists.emplace(raw, std::move(list));
        return raw;
    }

    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA*, const GUID* classGuid, DWORD index,
                                     SP_DEVICE_INTERFACE_DATA* data) override
    {
        std::lock_guard lock(m_lock);
        DeviceList* list = Find(set);
        if (!list || !data || !classGuid)
            return Fail(ERROR_INVALID_PARAMETER);
        // With an empty list this fails at index 0, which ends the caller's enumeration.
        if (index >= list->ports.size())
            return Fail(ERROR_NO_MORE_ITEMS);
        data->InterfaceClassGuid = *classGuid;
        data->Flags = 1; // SPINT_ACTIVE
        // The index is stored plus one, so 0 can mean no port: index 0 becomes 1, and PortOf maps
        // it back to ports[0].
        data->Reserved = index + 1;
        return 1;
    }

    BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                          SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                          DWORD* requiredSize, SP_DEVINFO_DATA* device) override
    {
        std::lock_guard lock(m_lock);
        // Null data gives token 0, which PortOf rejects.
        const FoundPort* port = PortOf(set, data ? data->Reserved : 0);
        if (!port)
            return Fail(ERROR_INVALID_PARAMETER);
        // DevicePath follows the 4-byte cbSize, so "/dev/ttyS0" (10 characters) needs 4 + 10 + 1 =
        // 15.
        DWORD const need =
            static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + port->devicePath.size() + 1);
        // The size is reported before the buffer check, so a first call with no buffer learns how
        // much to allocate.
        if (requiredSize)
            *requiredSize = need;
        if (!detail || detailSize < need)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(detail->DevicePath, port->devicePath.c_str(), port->devicePath.size() + 1);
        if (device) {
            // Copying the token into the device record lets SetupDiGetDeviceRegistryPropertyA find
            // the same port later.
            device->DevInst = static_cast<DWORD>(data->Reserved);
            device->Reserved = data->Reserved;
        }
        return 1;
    }

    BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* regType,
                                           BYTE* buffer, DWORD size, DWORD* requiredSize) override
    {
        std::lock_guard lock(m_lock);
        // The device record must come from the detail call; a zeroed one carries token 0 and is
        // rejected.
        const FoundPort* port = PortOf(set, device ? device->Reserved : 0);
        if (!port)
            return Fail(ERROR_INVALID_PARAMETER);
        const std::string* text = nullptr;
        switch (property) {
        case SPDRP_FRIENDLYNAME: text = &port->friendlyName; break;
        case SPDRP_DEVICEDESC: text = &port->description; break;
        case SPDRP_LOCATION_INFORMATION: text = &port->location; break;
        default: break;
        }
        constexpr DWORD ERROR_INVALID_DATA = 13;
        // An unsupported property and an empty text both fail with ERROR_INVALID_DATA, e.g. the
        // location of a non-USB port.
        if (!text || text->empty())
            return Fail(ERROR_INVALID_DATA);
        // need counts the terminator, and the terminator is copied too.
        DWORD const need = static_cast<DWORD>(text->size() + 1);
        if (requiredSize)
            *requiredSize = need;
        if (!buffer || size < need)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(buffer, text->c_str(), need);
        if (regType)
            *regType = REG_SZ;
        return 1;
    }

    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override
    {
        std::lock_guard lock(m_lock);
        // erase returns the count removed, so an unknown or already destroyed list gives
        // ERROR_INVALID_HANDLE.
        return m_lists.erase(set) ? 1 : Fail(ERROR_INVALID_HANDLE);
    }

    // There is no registry here: every key is missing.
    LONG RegOpenKeyExA(HKEY, const char*, DWORD, DWORD, HKEY* result) override
    {
        // There is no registry here, so opening any key fails and the result handle is cleared.
        if (result)
            *result = nullptr;
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    LONG RegEnumKeyExA(HKEY, DWORD, char*, DWORD*) override { return static_cast<LONG>(ERROR_NO_MORE_ITEMS); }
    LONG RegQueryValueExA(HKEY, const char*, DWORD*, BYTE*, DWORD*) override
    {
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    // No key is ever opened, so every close reports an invalid handle.
    LONG RegCloseKey(HKEY) override { return static_cast<LONG>(ERROR_INVALID_HANDLE); }

    HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void* security, DWORD disposition, DWORD flags,
                       HANDLE templ) override
    {
        // Forwards to the serial layer's CreateFileA and copies its error into this backend's
        // error, so this backend's GetLastError reports it.
        HANDLE const h = plat::CreateFileA(path, access, share, security, disposition, flags, templ);
        if (h == INVALID_HANDLE_VALUE)
            t_error = plat::GetLastError();
        return h;
    }
    BOOL CloseHandle(HANDLE h) override { return plat::CloseHandle(h); }

    DWORD GetLastError() override { return t_error; }

private:
    // The sysfs root doubles as the system directory, "/sys" by default.
    static std::string SystemDirectory() { return ScanRoots::FromEnvironment().sysfs; }
    // The backslash join yields a name such as "/sys\\setupapi.DLL"; FileExists only compares
    // strings, so no such file needs to exist.
    static std::string LibraryPath() { return SystemDirectory() + "\\setupapi.DLL"; }

    BOOL Fail(DWORD code)
    {
        t_error = code;
        return 0;
    }

    DeviceList* Find(HDEVINFO set)
    {
        auto it = m_lists.find(set);
        return it == m_lists.end() ? nullptr : it->second.get();
    }

    const FoundPort* PortOf(HDEVINFO set, ULONG_PTR token)
    {
        DeviceList* list = Find(set);
        // Tokens are 1-based, so 0 and any value past the list's size are rejected.
        if (!list || token == 0 || token > list->ports.size())
            return nullptr;
        return &list->ports[token - 1];
    }

    // Per thread, so a failure on one thread does not overwrite another thread's last error.
    static thread_local DWORD t_error;
    char m_module = 0; // its address is the module handle
    std::mutex m_lock;
    // Keyed by each list's own address, which is the HDEVINFO handed out.
    std::map<HDEVINFO, std::unique_ptr<DeviceList>> m_lists;
};

thread_local DWORD PosixDiscovery::t_error = ERROR_SUCCESS;

} // namespace

// ---------------------------------------------------------------- scan

ScanRoots ScanRoots::FromEnvironment()
{
    ScanRoots roots;
    // Each root can be redirected through the environment; an unset or empty variable keeps the
    // standard path.
    roots.sysfs = Env("TARVEL_SYSFS_ROOT", "/sys");
    roots.udev = Env("TARVEL_UDEV_ROOT", "/run/udev/data");
    roots.dev = Env("TARVEL_DEV_ROOT", "/dev");
    return roots;
}

std::string UdevProperty(const std::string& dbText, const std::string& key)
{
    // udev records hold lines like "E:KEY=value". Including "=" in the prefix keeps "ID_MODEL"
    // from matching "E:ID_MODEL_ID=...". The first match wins.
    std::string const prefix = "E:" + key + "=";
    std::istringstream lines(dbText);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(prefix, 0) == 0)
            return Trim(line.substr(prefix.size()));
    return {};
}

// Compares runs of digits by value, so "ttyS2" sorts before "ttyS10": the runs "2" and "10" differ
// in length, 1 < 2.
bool NaturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Leading zeros are dropped, so "01" equals "1", and a run of only zeros becomes ""
            // because min caps npos at the length.
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // When one string is a prefix of the other, the shorter one is less: "tty" < "ttyS". Equal
    // strings give false.
    return a.size() - i < b.size() - j;
}

std::vector<FoundPort> ScanSysfsPorts(const ScanRoots& roots)
{
    std::vector<FoundPort> ports;
    fs::path const classDir = fs::path(roots.sysfs) / "class" / "tty";
    std::error_code ec;
    fs::directory_iterator it(classDir, ec);
    // A missing tty class directory gives an empty list rather than an error.
    if (ec)
        return ports;
    std::vector<std::string> names;
    for (const auto& entry : it)
        names.push_back(entry.path().filename().string());
    // The sort fixes the order, and the order becomes the enumeration indices that callers see.
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const auto& name : names) {
        fs::path const ttyDir = classDir / name;
        if (!IsSerialTty(name, ttyDir))
            continue;
        // A port also needs a node of the same name under the dev root.
        if (!fs::exists(fs::path(roots.dev) / name, ec))
            continue; // nothing to open
        ports.push_back(Describe(roots, name, ttyDir));
    }
    return ports;
}

std::vector<FoundPort> ScanAllPorts(const ScanRoots& roots)
{
    std::vector<FoundPort> ports = ScanSysfsPorts(roots);
    // Simulated ports follow the real ones, so their indices come after every scanned port.
    for (const auto& sim : ListSimulatedPorts()) {
        FoundPort port;
        port.name = fs::path(sim.devicePath).filename().string();
        port.devicePath = sim.devicePath;
        port.friendlyName = sim.friendlyName.empty() ? "Simulated device (" + port.name + ")" : sim.friendlyName;
        port.description = sim.description;
        if (port.description.empty())
            port.description = port.friendlyName.substr(0, port.friendlyName.rfind(" ("));
        port.location = "Simulated";
        ports.push_back(port);
    }
    return ports;
}

Discovery& SystemDiscovery()
{
    // Built on first use and shared by every caller for the life of the program.
    static PosixDiscovery discovery;
    return discovery;
}

} // namespace plat
