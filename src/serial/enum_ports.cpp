// Finding the PC's serial ports, written against the discovery stand-in
// (platform/discovery.h) so that one piece of code serves every backend.
#include "serial/enum_ports.h"

#include "framework/framework.h"
#include "platform/discovery.h"

#include <cstdio>
#include <cstring>
#include <memory>

using namespace plat;

namespace {

// "<text> (err=<code in lower-case hex>)"
EnumerationError Failure(const char* text, DWORD code)
{
    // The text is cut to fit 199 characters rather than overflowing. A code of 0x57 prints as
    // "(err=57)".
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s (err=%lx)", text, static_cast<unsigned long>(code));
    return EnumerationError(buf);
}

// A zero-terminated string from a fixed buffer that the callee may have filled to the brim.
std::string FromBuffer(const char* buf, std::size_t size) { return std::string(buf, strnlen(buf, size)); }

// ---------------------------------------------------------------- fixed list

void FixedList(std::vector<SSerInfo>& array)
{
    // Lists COM1 to COM16 without checking that any of them exist. These records have no friendly
    // name or description, so ProbeAndComplete fills both from the port name. With probe off, all
    // sixteen stay in the list.
    for (int n = 1; n <= 16; ++n) {
        SSerInfo info;
        info.strPortName = "COM" + std::to_string(n);
        info.strDevicePath = "\\\\.\\" + info.strPortName;
        array.push_back(info);
    }
}

// ---------------------------------------------------------------- device-interface scan

constexpr DWORD kPathBufferSize = 500;
// The size in bytes of the buffer handed to the interface-detail call. DevicePath gets whatever is
// left after its offset.
constexpr DWORD kDetailSize = 261;
// The size members as SetupAPI of this build's word size checks them.
constexpr DWORD kDetailCbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
constexpr DWORD kInterfaceCbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
constexpr DWORD kDeviceCbSize = sizeof(SP_DEVINFO_DATA);
constexpr DWORD kPropertySize = 256;

// The five SetupAPI entry points are resolved at run time from the loaded library. LookUp must
// find all of them before any is called.
struct SetupApi {
    PFN_SetupDiGetClassDevsA getClassDevs = nullptr;
    PFN_SetupDiEnumDeviceInterfaces enumInterfaces = nullptr;
    PFN_SetupDiGetDeviceInterfaceDetailA getDetail = nullptr;
    PFN_SetupDiGetDeviceRegistryPropertyA getProperty = nullptr;
    PFN_SetupDiDestroyDeviceInfoList destroyList = nullptr;
};

// Each entry point is looked up by name through Discovery. The result is true only when all five
// are non-null. On false, the caller frees the library.
bool LookUp(Discovery& d, HMODULE lib, SetupApi& api)
{
    api.getClassDevs = reinterpret_cast<PFN_SetupDiGetClassDevsA>(d.GetProcAddress(lib, "SetupDiGetClassDevsA"));
    api.enumInterfaces =
        reinterpret_cast<PFN_SetupDiEnumDeviceInterfaces>(d.GetProcAddress(lib, "SetupDiEnumDeviceInterfaces"));
    api.getDetail = reinterpret_cast<PFN_SetupDiGetDeviceInterfaceDetailA>(
        d.GetProcAddress(lib, "SetupDiGetDeviceInterfaceDetailA"));
    api.getProperty = reinterpret_cast<PFN_SetupDiGetDeviceRegistryPropertyA>(
        d.GetProcAddress(lib, "SetupDiGetDeviceRegistryPropertyA"));
    api.destroyList =
        reinterpret_cast<PFN_SetupDiDestroyDeviceInfoList>(d.GetProcAddress(lib, "SetupDiDestroyDeviceInfoList"));
    return api.getClassDevs && api.enumInterfaces && api.getDetail && api.getProperty && api.destroyList;
}

// Reads one text property into a 256-byte buffer; false when it cannot be read.
bool ReadProperty(const SetupApi& api, HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property, std::string& out)
{
    // The zeroed buffer ends any shorter value. A value that fills all 256 bytes is bounded by
    // FromBuffer. A failed call, including one for a value too long for the buffer, returns false
    // and leaves out untouched.
    char buf[kPropertySize] = {};
    if (!api.getProperty(list, &device, property, nullptr, reinterpret_cast<BYTE*>(buf), kPropertySize, nullptr))
        return false;
    out = FromBuffer(buf, kPropertySize);
    return true;
}

// Steps through the interfaces of an open device-information list.
void ScanInterfaces(Discovery& d, const SetupApi& api, HDEVINFO list, std::vector<SSerInfo>& array)
{
    // The storage is held as DWORDs so the detail struct is DWORD-aligned. It is rounded up, e.g.
    // (261 + 3) / 4 = 66 DWORDs, or 264 bytes, of which 261 are used.
    auto storage = std::make_unique<DWORD[]>((kDetailSize + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.get());
    // The loop stops only on ERROR_NO_MORE_ITEMS. Any other failure throws, and the records found
    // so far stay in the array.
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data;
        data.cbSize = kInterfaceCbSize;
        if (!api.enumInterfaces(list, nullptr, &GUID_DEVINTERFACE_COMPORT, index, &data)) {
            DWORD const code = d.GetLastError();
            if (code == ERROR_NO_MORE_ITEMS)
                return;
            throw Failure("SetupDiEnumDeviceInterfaces failed.", code);
        }
        // The buffer is cleared on each pass so a shorter path carries no tail from the last one.
        // cbSize is set after the clear, to the fixed struct's size rather than the buffer's.
        std::memset(storage.get(), 0, kDetailSize);
        detail->cbSize = kDetailCbSize;
        SP_DEVINFO_DATA device;
        device.cbSize = kDeviceCbSize;
        if (!api.getDetail(list, &data, detail, kDetailSize, nullptr, &device))
            throw Failure("SetupDiGetDeviceInterfaceDetail failed.", d.GetLastError());
        std::size_t const pathRoom = kDetailSize - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
        std::string const devicePath = FromBuffer(detail->DevicePath, pathRoom);

        std::string friendly, description, location;
        // Both the friendly name and the description are needed, and the description is read only
        // when the friendly name was found. A location shorter than three characters, such as
        // "US", does not count as USB.
        bool const named = ReadProperty(api, list, device, SPDRP_FRIENDLYNAME, friendly) &&
                           ReadProperty(api, list, device, SPDRP_DEVICEDESC, description);
        bool const usb = ReadProperty(api, list, device, SPDRP_LOCATION_INFORMATION, location) &&
                         location.compare(0, 3, "USB") == 0;
        // Devices lacking either text are skipped. The records kept here carry no strPortName.
        if (!named)
            continue;
        SSerInfo info;
        info.strDevicePath = devicePath;
        info.strFriendlyName = friendly;
        info.bUsb = usb ? 1 : 0;
        info.strDescription = description;
        array.push_back(info);
    }
}

void ScanDeviceInterfaces(Discovery& d, std::vector<SSerInfo>& array)
{
    char dir[kPathBufferSize] = {};
    // If the directory cannot be found, dir stays empty and the path becomes just "\setupapi.DLL".
    if (d.GetSystemDirectoryA(dir, kPathBufferSize) == 0)
        dir[0] = 0;
    std::string path = FromBuffer(dir, kPathBufferSize) + "\\setupapi.DLL";
    if (path.size() > kPathBufferSize - 1)
        path.resize(kPathBufferSize - 1);
    // A missing library file returns with no message. The array then stays empty, so the
    // serial-comm map is tried next.
    if (!d.FileExists(path.c_str()))
        return;

    HMODULE const lib = d.LoadLibraryA(path.c_str());
    if (!lib) {
        // A library that will not load shows a box and returns without throwing.
        AfxMessageBox("Unable to load setupapi driver.", MB_ICONEXCLAMATION | MB_OK);
        return;
    }
    SetupApi api;
    if (!LookUp(d, lib, api)) {
        d.FreeLibrary(lib);
        AfxMessageBox("Unable to properly communicate with setupapi library.", MB_OK);
        return;
    }
    HDEVINFO const list = api.getClassDevs(&GUID_DEVINTERFACE_COMPORT, nullptr, nullptr,
                                           DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // The error code is read before FreeLibrary, which could overwrite it.
    if (list == INVALID_DEVINFO) {
        DWORD const code = d.GetLastError();
        d.FreeLibrary(lib);
        throw Failure("SetupDiGetClassDevs failed.", code);
    }
    // On an exception, the list is destroyed and the library freed in the same order as on the
    // normal path, then the exception is passed on.
    try {
        ScanInterfaces(d, api, list, array);
    } catch (...) {
        api.destroyList(list);
        d.FreeLibrary(lib);
        throw;
    }
    api.destroyList(list);
    d.FreeLibrary(lib);
}

// ---------------------------------------------------------------- registry scan

constexpr DWORD kNameSize = 128;
constexpr DWORD kValueSize = 128;

// An open registry key, closed when it goes out of scope.
class Key {
public:
    // m_key stays null until an Open succeeds, and only a non-null key is closed.
    Key(Discovery& d) : m_d(d) {}
    ~Key()
    {
        if (m_key)
            m_d.RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    bool Open(HKEY parent, const std::string& name)
    {
        return m_d.RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &m_key) == ERROR_SUCCESS;
    }
    HKEY get() const { return m_key; }

private:
    Discovery& m_d;
    HKEY m_key = nullptr;
};

// Any enumeration failure, not just the end of the keys, returns false and ends the caller's loop.
// The length is clamped to the buffer in case a larger one is reported.
bool SubkeyName(Discovery& d, HKEY key, DWORD index, std::string& name)
{
    char buf[kNameSize] = {};
    DWORD length = kNameSize;
    if (d.RegEnumKeyExA(key, index, buf, &length) != ERROR_SUCCESS)
        return false;
    name = FromBuffer(buf, std::min<DWORD>(length, kNameSize));
    return true;
}

// The value's type is not checked here. FromBuffer stops at the first zero, so a stored terminator
// is dropped. A value longer than 128 bytes makes the query fail, giving false.
bool TextValue(Discovery& d, HKEY key, const char* valueName, std::string& out)
{
    char buf[kValueSize] = {};
    DWORD size = kValueSize;
    DWORD type = 0;
    if (d.RegQueryValueExA(key, valueName, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS)
        return false;
    out = FromBuffer(buf, std::min<DWORD>(size, kValueSize));
    return true;
}

// A port found again under another device key takes the place of its first finding.
void AddOrReplace(std::vector<SSerInfo>& array, const SSerInfo& info)
{
    // Ports are matched by name with a linear search. A later finding replaces the whole record:
    // COM3 seen under *PNP0501 and then under USBPORTS ends with bUsb 1.
    for (auto& existing : array)
        if (existing.strPortName == info.strPortName) {
            existing = info;
            return;
        }
    array.push_back(info);
}

// An instance key that cannot be opened throws. An instance without PORTNAME is skipped. One
// without FRIENDLYNAME is kept with an empty friendly name, which ProbeAndComplete fills in later.
void ScanInstances(Discovery& d, HKEY deviceKey, bool usbBus, std::vector<SSerInfo>& array)
{
    std::string name;
    for (DWORD index = 0; SubkeyName(d, deviceKey, index, name); ++index) {
        Key instance(d);
        if (!instance.Open(deviceKey, name))
            throw EnumerationError("Could not read from HKLM\\Enum\\...\\" + name);
        SSerInfo info;
        if (!TextValue(d, instance.get(), "PORTNAME", info.strPortName))
            continue;
        if (!TextValue(d, instance.get(), "FRIENDLYNAME", info.strFriendlyName))
            info.strFriendlyName.clear();
        info.strDevicePath = "\\\\.\\" + info.strPortName;
        info.bUsb = usbBus ? 1 : 0;
        AddOrReplace(array, info);
    }
}

// Walks HKLM\Enum\<bus>\<device> and scans only devices named *PNP0500 or *PNP0501, plus every
// device on the USBPORTS bus. A key that cannot be opened throws with its path.
void ScanRegistry(Discovery& d, std::vector<SSerInfo>& array)
{
    Key enumKey(d);
    if (!enumKey.Open(HKEY_LOCAL_MACHINE, "Enum"))
        throw EnumerationError("Could not read from HKLM\\Enum");
    std::string bus;
    for (DWORD b = 0; SubkeyName(d, enumKey.get(), b, bus); ++b) {
        Key busKey(d);
        if (!busKey.Open(enumKey.get(), bus))
            throw EnumerationError("Could not read from HKLM\\Enum\\" + bus);
        bool const usbBus = bus == "USBPORTS";
        std::string device;
        for (DWORD i = 0; SubkeyName(d, busKey.get(), i, device); ++i) {
            if (!(device == "*PNP0500" || device == "*PNP0501" || usbBus))
                continue;
            Key deviceKey(d);
            if (!deviceKey.Open(busKey.get(), device))
                throw EnumerationError("Could not read from HKLM\\Enum\\" + bus + "\\" + device);
            ScanInstances(d, deviceKey.get(), usbBus, array);
        }
    }
}

// ---------------------------------------------------------------- serial-device map

// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: one value per serial port the system
// has started, its data the COM name. Virtual COM-port drivers that register
// no device interface appear only here, and so do the ports that wine maps
// (its SetupAPI lists none). The ports are taken in the key's value order,
// each COM name once.
void ScanSerialCommMap(Discovery& d, std::vector<SSerInfo>& array)
{
    Key map(d);
    // If the map key is absent, the function returns quietly with nothing added.
    if (!map.Open(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM"))
        return;
    // The loop runs until a call returns something other than success or ERROR_MORE_DATA. A name
    // or data too large for 128 bytes skips only that value, and the index moves on.
    for (DWORD index = 0;; ++index) {
        char name[kNameSize] = {};
        char data[kValueSize] = {};
        DWORD nameLength = kNameSize, dataSize = kValueSize, type = 0;
        LONG const rc = d.RegEnumValueA(map.get(), index, name, &nameLength, &type, reinterpret_cast<BYTE*>(data),
                                        &dataSize);
        if (rc == static_cast<LONG>(ERROR_MORE_DATA))
            continue; // not a COM name
        if (rc != static_cast<LONG>(ERROR_SUCCESS))
            return;
        std::string const port = FromBuffer(data, std::min<DWORD>(dataSize, kValueSize));
        if (type != REG_SZ || port.empty())
            continue;
        // The check includes ports added earlier in this loop, so a COM name mapped twice is
        // listed once.
        bool known = false;
        for (const auto& existing : array)
            known = known || existing.strPortName == port;
        if (known)
            continue;
        SSerInfo info;
        info.strPortName = port;
        info.strDevicePath = "\\\\.\\" + port;
        array.push_back(info);
    }
}

// ---------------------------------------------------------------- probe and completion

bool Opens(Discovery& d, const std::string& path)
{
    // The port is opened with no sharing, so one held by another program counts as unopenable and
    // is dropped. A handle that opens is closed at once.
    HANDLE const h = d.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    d.CloseHandle(h);
    return true;
}

// A friendly name "text (COMn)" gives the description "text"; any other stays whole.
std::string DescriptionFrom(const std::string& friendly)
{
    // "USB Serial Port (COM5)" gives "USB Serial Port". "(COM5)" has no " (" and stays whole. So
    // does "a (b) (c)", because its first ')' is not the last character.
    std::size_t const p = friendly.find(" (");
    std::size_t const q = friendly.find(')');
    if (p != std::string::npos && p > 0 && q == friendly.size() - 1)
        return friendly.substr(0, p);
    return friendly;
}

void ProbeAndComplete(Discovery& d, std::vector<SSerInfo>& array, bool probe)
{
    // i moves on only when the entry is kept; after an erase, the next entry slides into slot i.
    for (std::size_t i = 0; i < array.size();) {
        SSerInfo& info = array[i];
        if (probe && !Opens(d, info.strDevicePath)) {
            array.erase(array.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (info.strFriendlyName.empty())
            info.strFriendlyName = info.strPortName;
        if (info.strDescription.empty())
            info.strDescription = DescriptionFrom(info.strFriendlyName);
        ++i;
    }
}

} // namespace

void EnumerateSerialPorts(std::vector<SSerInfo>& array, bool probe)
{
    // The array is cleared first. Version 5 and later scan device interfaces, older NT uses the
    // fixed list, and other platforms walk the registry.
    array.clear();
    Discovery& d = CurrentDiscovery();
    OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!d.GetVersionExA(&version))
        throw Failure("Could not get OS version.", d.GetLastError());
    if (version.dwMajorVersion >= 5)
        ScanDeviceInterfaces(d, array);
    else if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
        FixedList(array);
    else
        ScanRegistry(d, array);
    // The serial-comm map is consulted only when the chosen method found nothing. The fixed list
    // never comes out empty, so it never falls back. Probing runs after this fallback.
    if (array.empty())
        ScanSerialCommMap(d, array);
    ProbeAndComplete(d, array, probe);
}
