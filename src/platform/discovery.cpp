/*
 * Routes every discovery call to one backend chosen at run time: the atomically held installed
 * Discovery, or the system backend when none is set. SetupApiEntry maps each of the five SetupAPI
 * names to a free function with the system calling convention. Each such function looks up
 * CurrentDiscovery() only when it is called, so a pointer handed out once follows whichever
 * backend is installed later. Backends return these pointers from GetProcAddress, so code that
 * loads SetupAPI at run time runs unchanged against any backend.
 */
#include "platform/discovery.h"

#include <atomic>
#include <cstring>

namespace plat {
namespace {

std::atomic<Discovery*> g_installed{nullptr};

// These are plain functions rather than virtual members because callers cast the FARPROC back to
// the PFN_ types and call it directly, with no object.
HDEVINFO PLAT_WINAPI EntryGetClassDevs(const GUID* guid, const char* enumerator, HWND_ parent, DWORD flags)
{
    return CurrentDiscovery().SetupDiGetClassDevsA(guid, enumerator, parent, flags);
}
BOOL PLAT_WINAPI EntryEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* guid, DWORD index,
                               SP_DEVICE_INTERFACE_DATA* data)
{
    return CurrentDiscovery().SetupDiEnumDeviceInterfaces(set, device, guid, index, data);
}
BOOL PLAT_WINAPI EntryGetDeviceInterfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                   SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD size, DWORD* required,
                                   SP_DEVINFO_DATA* device)
{
    return CurrentDiscovery().SetupDiGetDeviceInterfaceDetailA(set, data, detail, size, required, device);
}
BOOL PLAT_WINAPI EntryGetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, DWORD* type,
                                    BYTE* buffer, DWORD size, DWORD* required)
{
    return CurrentDiscovery().SetupDiGetDeviceRegistryPropertyA(set, device, property, type, buffer, size,
                                                                required);
}
BOOL PLAT_WINAPI EntryDestroyDeviceInfoList(HDEVINFO set) { return CurrentDiscovery().SetupDiDestroyDeviceInfoList(set); }

} // namespace

Discovery& CurrentDiscovery()
{
    Discovery* d = g_installed.load();
    // A null pointer, the initial state and what InstallDiscovery(nullptr) stores, selects the
    // system backend.
    return d ? *d : SystemDiscovery();
}

void InstallDiscovery(Discovery* discovery) { g_installed.store(discovery); }

FARPROC SetupApiEntry(const char* name)
{
    struct Entry {
        const char* name;
        FARPROC fn;
    };
    static const Entry entries[] = {
        {"SetupDiGetClassDevsA", reinterpret_cast<FARPROC>(&EntryGetClassDevs)},
        {"SetupDiEnumDeviceInterfaces", reinterpret_cast<FARPROC>(&EntryEnumDeviceInterfaces)},
        {"SetupDiGetDeviceInterfaceDetailA", reinterpret_cast<FARPROC>(&EntryGetDeviceInterfaceDetail)},
        {"SetupDiGetDeviceRegistryPropertyA", reinterpret_cast<FARPROC>(&EntryGetDeviceRegistryProperty)},
        {"SetupDiDestroyDeviceInfoList", reinterpret_cast<FARPROC>(&EntryDestroyDeviceInfoList)},
    };
    // A null name is answered before strcmp, which must not be given a null pointer.
    if (!name)
        return nullptr;
    // A linear search with case-sensitive comparison, so "setupdigetclassdevsa" is not found and
    // yields nullptr.
    for (const auto& e : entries)
        if (std::strcmp(e.name, name) == 0)
            return e.fn;
    return nullptr;
}

} // namespace plat
