// A scripted discovery backend: a test sets the OS version, what SetupAPI
// offers and how each call fails, the registry's hardware tree and which
// devices the probe can open; the fake records what it was asked and counts
// what is still open, so a test can check that nothing leaks.
#pragma once

#include "platform/discovery.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// Each override answers from the script fields above and logs its arguments in the fields below.
// Handles are addresses of private members or small integers and are opaque to callers. Every
// successful open raises a live counter and every close lowers it, whatever handle is passed, so
// balanced code leaves all four counters at zero.
class FakeDiscovery : public plat::Discovery {
public:
    using DWORD = plat::DWORD;
    using BOOL = plat::BOOL;
    using LONG = plat::LONG;

    // ---- the script
    bool versionFails = false;
    // The code GetLastError reports after GetVersionExA fails; it is read only while versionFails
    // is set.
    DWORD versionError = 0x57;
    // GetVersionExA copies these three into the caller's structure on success; the defaults give
    // version 5.1 on the NT platform id.
    DWORD major = 5, minor = 1, platformId = plat::VER_PLATFORM_WIN32_NT;
    // GetSystemDirectoryA needs a buffer that holds this text plus its terminator, otherwise it
    // returns 0.
    std::string systemDirectory = "C:\\WINDOWS\\system32";
    // FileExists returns this for every path it is asked about.
    bool setupApiPresent = true;
    // When false, LoadLibraryA sets an error and returns null instead of handing out a module.
    bool setupApiLoads = true;
    // GetProcAddress returns null for these names; every other name resolves through
    // plat::SetupApiEntry.
    std::set<std::string> missingFunctions;
    bool classDevsFails = false;
    // Read only while classDevsFails is set.
    DWORD classDevsError = 0xd;

    // One device interface, found by SetupDiEnumDeviceInterfaces at its position in interfaces.
    struct Interface {
        std::string path;
        std::optional<std::string> friendly, description, location; // nullopt: the read fails
        DWORD enumError = 0;   // non-zero: enumerating this index fails with it
        DWORD detailError = 0; // non-zero: the detail call fails with it
    };
    // The fake stores index + 1 in the Reserved fields, so the later detail and property calls
    // find the same entry, and a zero mark never matches an entry.
    std::vector<Interface> interfaces;

    // Registry keys by full path below HKLM ("Enum", "Enum\\BIOS", ...), with
    // subkeys in enumeration order and text values.
    struct Key {
        // RegEnumKeyExA returns these by index, in this order.
        std::vector<std::string> subkeys;
        // A map, so RegEnumValueA walks the values in sorted name order, not in the order they
        // were added.
        std::map<std::string, std::string> values;
        // RegOpenKeyExA refuses this key even though it exists.
        bool failOpen = false;
    };
    std::map<std::string, Key> registry;
    // Adds a port instance at Enum\bus\device\instance (creating the keys).
    void AddInstance(const std::string& bus, const std::string& device, const std::string& instance,
                     std::optional<std::string> portName, std::optional<std::string> friendly)
    {
        // Each level is linked into its parent's subkey list, so a walk down from Enum reaches the
        // instance. A name already linked is not added again, so two instances on one bus share
        // the bus entry.
        AddKey("Enum", bus);
        AddKey("Enum\\" + bus, device);
        AddKey("Enum\\" + bus + "\\" + device, instance);
        Key& k = registry["Enum\\" + bus + "\\" + device + "\\" + instance];
        // An absent optional leaves the value out, so a query for it fails with the not-found
        // code.
        if (portName)
            k.values["PORTNAME"] = *portName;
        if (friendly)
            k.values["FRIENDLYNAME"] = *friendly;
    }
    // Creates both keys if they are missing and links name under parent at most once.
    void AddKey(const std::string& parent, const std::string& name)
    {
        auto& subs = registry[parent].subkeys;
        if (std::find(subs.begin(), subs.end(), name) == subs.end())
            subs.push_back(name);
        // Indexing alone creates the empty child key, so it can be opened before it has any value.
        registry[parent + "\\" + name];
    }

    std::set<std::string> unopenable; // device paths the probe cannot open

    // ---- what the fake saw
    DWORD versionInfoSize = 0;
    // Each call overwrites the previous path.
    std::string loadedPath, fileAsked;
    plat::GUID classGuidAsked{};
    DWORD classFlagsAsked = 0;
    // Every size the caller passed, collected in sets: a set with one element means the same value
    // was used on every call.
    std::set<DWORD> interfaceDataSizes, detailCbSizes, detailBufferSizes, devinfoSizes, propertyBufferSizes;
    std::vector<std::string> probed;
    // A test expects each counter at zero once the code under test has finished.
    int liveLibraries = 0, liveLists = 0, liveKeys = 0, liveHandles = 0;

    // ---- plat::Discovery
    BOOL GetVersionExA(plat::OSVERSIONINFOA* info) override
    {
        // Recorded before the failure check, so the size is kept even when the call fails.
        versionInfoSize = info->dwOSVersionInfoSize;
        if (versionFails)
            return Fail(versionError);
        info->dwMajorVersion = major;
        info->dwMinorVersion = minor;
        info->dwPlatformId = platformId;
        return 1;
    }
    plat::UINT GetSystemDirectoryA(char* buffer, plat::UINT size) override
    {
        // The terminator needs room too: the default 19-character path needs a size of 20 or more.
        if (size <= systemDirectory.size())
            return 0;
        std::memcpy(buffer, systemDirectory.c_str(), systemDirectory.size() + 1);
        return static_cast<plat::UINT>(systemDirectory.size());
    }
    bool FileExists(const char* path) override
    {
        fileAsked = path;
        return setupApiPresent;
    }
    plat::HMODULE LoadLibraryA(const char* path) override
    {
        loadedPath = path;
        if (!setupApiLoads) {
            // Fail stores the code for GetLastError; the call itself returns null rather than
            // Fail's 0.
            Fail(126);
            return nullptr;
        }
        ++liveLibraries;
        // The address of a private byte stands as the module handle; the fake never reads through
        // it.
        return &m_module;
    }
    plat::FARPROC GetProcAddress(plat::HMODULE, const char* name) override
    {
        return missingFunctions.count(name) ? nullptr : plat::SetupApiEntry(name);
    }
    BOOL FreeLibrary(plat::HMODULE) override
    {
        // Lowered whatever handle is passed, so freeing twice drives the count below zero.
        --liveLibraries;
        return 1;
    }

    plat::HDEVINFO SetupDiGetClassDevsA(const plat::GUID* guid, const char*, plat::HWND_, DWORD flags) override
    {
        // Recorded before the failure check, so a test can inspect a request that failed.
        classGuidAsked = *guid;
        classFlagsAsked = flags;
        if (classDevsFails) {
            Fail(classDevsError);
            return plat::INVALID_DEVINFO;
        }
        ++liveLists;
        return &m_list;
    }
    BOOL SetupDiEnumDeviceInterfaces(plat::HDEVINFO, plat::SP_DEVINFO_DATA*, const plat::GUID*, DWORD index,
                                     plat::SP_DEVICE_INTERFACE_DATA* data) override
    {
        // Recorded before the range check, so the call that ends enumeration is logged as well.
        interfaceDataSizes.insert(data->cbSize);
        // Running past the list ends a caller's enumeration loop with the no-more-items code.
        if (index >= interfaces.size())
            return Fail(plat::ERROR_NO_MORE_ITEMS);
        if (interfaces[index].enumError)
            return Fail(interfaces[index].enumError);
        // Marks which Interface this is for the detail call.
        data->Reserved = index + 1;
        return 1;
    }
    BOOL SetupDiGetDeviceInterfaceDetailA(plat::HDEVINFO, plat::SP_DEVICE_INTERFACE_DATA* data,
                                          plat::SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD size,
                                          DWORD* required, plat::SP_DEVINFO_DATA* device) override
    {
        detailCbSizes.insert(detail->cbSize);
        detailBufferSizes.insert(size);
        devinfoSizes.insert(device->cbSize);
        // Finds the entry by the mark that SetupDiEnumDeviceInterfaces set.
        const Interface& i = interfaces[data->Reserved - 1];
        if (i.detailError)
            return Fail(i.detailError);
        // The path gets what is left after the header that precedes DevicePath. For example, with
        // DevicePath at offset 4 and a size of 10, a path of up to 5 characters plus its
        // terminator fits.
        std::size_t const room = size - offsetof(plat::SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
        // A buffer that is too small fails without copying anything.
        if (i.path.size() + 1 > room)
            return Fail(plat::ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(detail->DevicePath, i.path.c_str(), i.path.size() + 1);
        // Passes the mark on to the device data; property reads use it to find the same Interface.
        device->Reserved = data->Reserved;
        return 1;
    }
    BOOL SetupDiGetDeviceRegistryPropertyA(plat::HDEVINFO, plat::SP_DEVINFO_DATA* device, DWORD property, DWORD*,
                                           plat::BYTE* buffer, DWORD size, DWORD*) override
    {
        propertyBufferSizes.insert(size);
        const Interface& i = interfaces[device->Reserved - 1];
        // Any property other than the friendly name and the description reads the location.
        const std::optional<std::string>* text = property == plat::SPDRP_FRIENDLYNAME ? &i.friendly
                                                 : property == plat::SPDRP_DEVICEDESC ? &i.description
                                                                                        : &i.location;
        // An absent field fails with a code that differs from the buffer-size code.
        if (!*text)
            return Fail(13);
        // The buffer needs room for the terminator, so "COM3" needs a size of 5.
        if ((*text)->size() + 1 > size)
            return Fail(plat::ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(buffer, (*text)->c_str(), (*text)->size() + 1);
        return 1;
    }
    BOOL SetupDiDestroyDeviceInfoList(plat::HDEVINFO) override
    {
        --liveLists;
        return 1;
    }

    LONG RegOpenKeyExA(plat::HKEY parent, const char* sub, DWORD, DWORD access, plat::HKEY* result) override
    {
        // A child of HKLM uses sub as it stands; a child of an open key is its parent's path, a
        // backslash, then sub. These are the same paths that AddKey builds.
        std::string const path = parent == plat::HKEY_LOCAL_MACHINE ? std::string(sub) : PathOf(parent) + "\\" + sub;
        auto it = registry.find(path);
        // Any access other than KEY_READ is refused, and every refusal returns the same code.
        if (access != plat::KEY_READ || it == registry.end() || it->second.failOpen)
            return 2;
        m_open.push_back(path);
        ++liveKeys;
        *result = reinterpret_cast<plat::HKEY>(m_open.size());
        return 0;
    }
    LONG RegEnumKeyExA(plat::HKEY key, DWORD index, char* name, DWORD* length) override
    {
        const auto& subs = registry[PathOf(key)].subkeys;
        if (index >= subs.size())
            return static_cast<LONG>(plat::ERROR_NO_MORE_ITEMS);
        // The buffer length includes the terminator. On success *length holds the name without it:
        // "BIOS" in a buffer of 5 gives 4.
        if (subs[index].size() + 1 > *length)
            return static_cast<LONG>(plat::ERROR_MORE_DATA);
        std::memcpy(name, subs[index].c_str(), subs[index].size() + 1);
        *length = static_cast<DWORD>(subs[index].size());
        return 0;
    }
    LONG RegQueryValueExA(plat::HKEY key, const char* valueName, DWORD* type, plat::BYTE* data,
                          DWORD* size) override
    {
        const auto& values = registry[PathOf(key)].values;
        auto it = values.find(valueName);
        if (it == values.end())
            return 2;
        if (it->second.size() + 1 > *size)
            return static_cast<LONG>(plat::ERROR_MORE_DATA);
        std::memcpy(data, it->second.c_str(), it->second.size() + 1);
        *size = static_cast<DWORD>(it->second.size() + 1);
        if (type)
            *type = plat::REG_SZ;
        return 0;
    }
    LONG RegEnumValueA(plat::HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* type, plat::BYTE* data,
                       DWORD* dataSize) override
    {
        const auto& values = registry[PathOf(key)].values;
        if (index >= values.size())
            return static_cast<LONG>(plat::ERROR_NO_MORE_ITEMS);
        // Steps to the index-th value in sorted name order.
        auto it = std::next(values.begin(), index);
        // Both the name and the data must fit; otherwise neither is copied.
        if (it->first.size() + 1 > *nameLength || it->second.size() + 1 > *dataSize)
            return static_cast<LONG>(plat::ERROR_MORE_DATA);
        std::memcpy(name, it->first.c_str(), it->first.size() + 1);
        *nameLength = static_cast<DWORD>(it->first.size());
        std::memcpy(data, it->second.c_str(), it->second.size() + 1);
        *dataSize = static_cast<DWORD>(it->second.size() + 1);
        *type = plat::REG_SZ;
        return 0;
    }
    LONG RegCloseKey(plat::HKEY) override
    {
        --liveKeys;
        return 0;
    }

    plat::HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void*, DWORD disposition, DWORD,
                             plat::HANDLE) override
    {
        probed.push_back(path);
        // Only an exclusive, read-write open of an existing device succeeds. Every other mode is
        // refused with access denied, just like a path listed in unopenable.
        if (unopenable.count(path) || share != 0 || disposition != plat::OPEN_EXISTING ||
            access != (plat::GENERIC_READ | plat::GENERIC_WRITE)) {
            Fail(plat::ERROR_ACCESS_DENIED);
            return plat::INVALID_HANDLE_VALUE;
        }
        ++liveHandles;
        // Offset by 0x100 and counted from probed.size(), which grows on every probe, so each
        // successful probe gets a different non-null handle.
        return reinterpret_cast<plat::HANDLE>(static_cast<std::uintptr_t>(0x100 + probed.size()));
    }
    BOOL CloseHandle(plat::HANDLE) override
    {
        --liveHandles;
        return 1;
    }

    DWORD GetLastError() override { return m_error; }

private:
    // Stores the code for GetLastError and returns 0, the failure value of the BOOL calls.
    BOOL Fail(DWORD code)
    {
        m_error = code;
        return 0;
    }
    // at() throws for a handle that was never handed out.
    std::string PathOf(plat::HKEY key) const { return m_open.at(reinterpret_cast<std::uintptr_t>(key) - 1); }

    // Only the addresses of these matter: they serve as the module handle and the device-list
    // handle.
    char m_module = 0, m_list = 0;
    DWORD m_error = 0;
    std::vector<std::string> m_open; // paths of opened keys; handle = index + 1
};

} // namespace testsupport
