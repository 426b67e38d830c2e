// Our stand-in for the Win32 calls the port enumeration is written against:
// the version query, the system directory, run-time loading of SetupAPI and
// its five device-interface functions, the registry's hardware tree, and the
// probe's exclusive open. Types and constants carry the Windows names and
// layouts.
//
// One injectable interface, Discovery; the backend in force answers every
// call. Backends: the Linux scan over sysfs (discovery_posix.cpp), the real
// Windows calls (discovery_win32.cpp), and scripted fakes in tests.
#pragma once

#include "platform/serial_api.h"

#include <cstdint>

namespace plat {

using LONG = std::int32_t;
using UINT = std::uint32_t;
using ULONG_PTR = std::uintptr_t;
using HMODULE = void*;
using HDEVINFO = void*;
using HKEY = void*;
using HWND_ = void*; // a parent window; the enumeration passes none
using FARPROC = void (*)();

constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize = 0;
    DWORD dwMajorVersion = 0;
    DWORD dwMinorVersion = 0;
    DWORD dwBuildNumber = 0;
    DWORD dwPlatformId = 0;
    char szCSDVersion[128] = {};
};
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA must keep the Windows layout");

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

// {86E0D1E0-8089-11D0-9CE4-08003E301F73}: the COM-port device-interface class.
constexpr GUID GUID_DEVINTERFACE_COMPORT = {0x86E0D1E0u, 0x8089u, 0x11D0u, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

constexpr DWORD DIGCF_PRESENT = 0x02;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
constexpr DWORD SPDRP_DEVICEDESC = 0;
constexpr DWORD SPDRP_FRIENDLYNAME = 12;
constexpr DWORD SPDRP_LOCATION_INFORMATION = 13;
constexpr DWORD REG_SZ = 1;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MORE_DATA = 234;
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
inline HDEVINFO const INVALID_DEVINFO = reinterpret_cast<HDEVINFO>(static_cast<std::intptr_t>(-1));

// SetupAPI's structures are packed to 1 byte on 32-bit Windows and to 8 on
// 64-bit, and SetupAPI refuses a size member (cbSize) other than the size of
// its own structure (ERROR_INVALID_PARAMETER). Ours are packed alike, so their
// sizeof is what the running build must pass: 28, 5 and 28 on 32-bit; 32, 8
// and 32 on 64-bit.
#if UINTPTR_MAX == 0xFFFFFFFFu
#pragma pack(push, 1)
#else
#pragma pack(push, 8)
#endif
struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize = 0;
    GUID InterfaceClassGuid{};
    DWORD Flags = 0;
    ULONG_PTR Reserved = 0;
};

// Variable length: DevicePath runs to the end of the caller's buffer.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    char DevicePath[1];
};

struct SP_DEVINFO_DATA {
    DWORD cbSize = 0;
    GUID ClassGuid{};
    DWORD DevInst = 0;
    ULONG_PTR Reserved = 0;
};
#pragma pack(pop)

// The calling convention of the system's own functions, which GetProcAddress
// hands out: stdcall on 32-bit x86 Windows, the one convention elsewhere.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define PLAT_WINAPI __stdcall
#else
#define PLAT_WINAPI
#endif

// The five SetupAPI functions, as GetProcAddress hands them out.
using PFN_SetupDiGetClassDevsA = HDEVINFO(PLAT_WINAPI*)(const GUID* classGuid, const char* enumerator, HWND_ parent,
                                              DWORD flags);
using PFN_SetupDiEnumDeviceInterfaces = BOOL(PLAT_WINAPI*)(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* classGuid,
                                                 DWORD index, SP_DEVICE_INTERFACE_DATA* data);
using PFN_SetupDiGetDeviceInterfaceDetailA = BOOL(PLAT_WINAPI*)(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                                      DWORD* requiredSize, SP_DEVINFO_DATA* device);
using PFN_SetupDiGetDeviceRegistryPropertyA = BOOL(PLAT_WINAPI*)(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property,
                                                       DWORD* regType, BYTE* buffer, DWORD size, DWORD* requiredSize);
using PFN_SetupDiDestroyDeviceInfoList = BOOL(PLAT_WINAPI*)(HDEVINFO set);

class Discovery {
public:
    virtual ~Discovery() = default;

    virtual BOOL GetVersionExA(OSVERSIONINFOA* info) = 0;
    // Characters copied (without the terminator); 0 on failure.
    virtual UINT GetSystemDirectoryA(char* buffer, UINT size) = 0;
    virtual bool FileExists(const char* path) = 0;
    virtual HMODULE LoadLibraryA(const char* path) = 0;
    // One of the five SetupAPI entry points of a library this backend loaded,
    // or nullptr. Backends hand out SetupApiEntry(name) for those they offer.
    virtual FARPROC GetProcAddress(HMODULE module, const char* name) = 0;
    virtual BOOL FreeLibrary(HMODULE module) = 0;

    // The SetupAPI calls that SetupApiEntry's entry points forward to.
    virtual HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator, HWND_ parent,
                                          DWORD flags) = 0;
    virtual BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* classGuid,
                                             DWORD index, SP_DEVICE_INTERFACE_DATA* data) = 0;
    virtual BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                                  SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detailSize,
                                                  DWORD* requiredSize, SP_DEVINFO_DATA* device) = 0;
    virtual BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property,
                                                   DWORD* regType, BYTE* buffer, DWORD size,
                                                   DWORD* requiredSize) = 0;
    virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) = 0;

    // Registry calls return ERROR_SUCCESS or an error code, as Windows does.
    virtual LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, DWORD access, HKEY* result) = 0;
    // nameLength: in, the buffer's size in characters; out, the name's length.
    virtual LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength) = 0;
    // size: in, the buffer's size in bytes; out, the bytes stored (with the terminator).
    virtual LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type, BYTE* data, DWORD* size) = 0;
    virtual LONG RegCloseKey(HKEY key) = 0;
    // The value at index of an open key: its name (nameLength as for
    // RegEnumKeyExA), type and data (dataSize as for RegQueryValueExA).
    // Backends without such values report ERROR_NO_MORE_ITEMS at once.
    virtual LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* type, BYTE* data,
                               DWORD* dataSize)
    {
        return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
    }

    // The probe's open and close.
    virtual HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                               DWORD flags, HANDLE templateFile) = 0;
    virtual BOOL CloseHandle(HANDLE h) = 0;

    // The code of the last failed call on this backend.
    virtual DWORD GetLastError() = 0;
};

// The backend in force: the system's (Linux sysfs scan, or Windows) unless a
// test installed another.
Discovery& CurrentDiscovery();
// nullptr restores the system's backend.
void InstallDiscovery(Discovery* discovery);

// Entry points for the five SetupAPI names that forward to CurrentDiscovery();
// nullptr for any other name.
FARPROC SetupApiEntry(const char* name);

// The system's backend (discovery_posix.cpp / discovery_win32.cpp).
Discovery& SystemDiscovery();

// Puts a backend in place for one scope.
class ScopedDiscovery {
public:
    explicit ScopedDiscovery(Discovery& d) { InstallDiscovery(&d); }
    ~ScopedDiscovery() { InstallDiscovery(nullptr); }
    ScopedDiscovery(const ScopedDiscovery&) = delete;
    ScopedDiscovery& operator=(const ScopedDiscovery&) = delete;
};

} // namespace plat
