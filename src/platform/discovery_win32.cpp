// Port discovery on Windows: the system's own calls, passed through. The
// enumeration (serial/enum_ports.cpp) loads SetupAPI itself through
// LoadLibraryA and calls the five functions through the pointers that
// GetProcAddress hands out, so SetupAPI's functions are reached directly and
// this backend's SetupDi members are never used.
#include "platform/discovery.h"

#include <cstddef>
#include <cstring>

namespace {
// Our value of the name that <windows.h> turns into a macro, taken before it does.
plat::HKEY const kOurLocalMachine = plat::HKEY_LOCAL_MACHINE;
} // namespace

// After our own headers: <windows.h> defines many of their names as macros.
// Inside namespace plat, every Windows call is written with :: so that it is
// never our stand-in of the same name.
#include "platform/windows_headers.h"
#include <setupapi.h>

namespace {
// The system's value, taken outside namespace plat: the macro names HKEY,
// which inside plat would be ours.
::HKEY const kSystemLocalMachine = HKEY_LOCAL_MACHINE;
} // namespace

namespace plat {
namespace {

// Our structures stand in for the system's in calls through SetupAPI's own
// function pointers: they must be laid out alike.
static_assert(sizeof(OSVERSIONINFOA) == sizeof(::OSVERSIONINFOA));
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == sizeof(::SP_DEVICE_INTERFACE_DATA));
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == sizeof(::SP_DEVICE_INTERFACE_DETAIL_DATA_A));
static_assert(sizeof(SP_DEVINFO_DATA) == sizeof(::SP_DEVINFO_DATA));
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) ==
              offsetof(::SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath));

// Our HKEY_LOCAL_MACHINE is the 32-bit value; the system's is that value
// sign-extended to a pointer.
::HKEY SystemKey(HKEY key)
{
    if (key == kOurLocalMachine)
        return kSystemLocalMachine;
    return static_cast<::HKEY>(key);
}

class Win32Discovery : public Discovery {
public:
    BOOL GetVersionExA(OSVERSIONINFOA* info) override
    {
        ::OSVERSIONINFOA real{};
        real.dwOSVersionInfoSize = sizeof real;
        if (!info || info->dwOSVersionInfoSize != sizeof real || !::GetVersionExA(&real))
            return Failed(ERROR_INVALID_PARAMETER);
        std::memcpy(static_cast<void*>(info), &real, sizeof real);
        return TRUE;
    }

    UINT GetSystemDirectoryA(char* buffer, UINT size) override
    {
        UINT const n = ::GetSystemDirectoryA(buffer, size);
        return n < size ? n : 0; // a larger number is the size it would need
    }

    bool FileExists(const char* path) override
    {
        ::DWORD const attributes = ::GetFileAttributesA(path);
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    HMODULE LoadLibraryA(const char* path) override { return ::LoadLibraryA(path); }

    FARPROC GetProcAddress(HMODULE module, const char* name) override
    {
        return reinterpret_cast<FARPROC>(::GetProcAddress(static_cast<::HMODULE>(module), name));
    }

    BOOL FreeLibrary(HMODULE module) override { return ::FreeLibrary(static_cast<::HMODULE>(module)); }

    // Not reached: GetProcAddress hands out SetupAPI's own functions.
    HDEVINFO SetupDiGetClassDevsA(const GUID*, const char*, HWND_, DWORD) override
    {
        Failed(ERROR_CALL_NOT_IMPLEMENTED);
        return INVALID_DEVINFO;
    }
    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO, SP_DEVINFO_DATA*, const GUID*, DWORD,
                                     SP_DEVICE_INTERFACE_DATA*) override
    {
        return Failed(ERROR_CALL_NOT_IMPLEMENTED);
    }
    BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO, SP_DEVICE_INTERFACE_DATA*, SP_DEVICE_INTERFACE_DETAIL_DATA_A*,
                                          DWORD, DWORD*, SP_DEVINFO_DATA*) override
    {
        return Failed(ERROR_CALL_NOT_IMPLEMENTED);
    }
    BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO, SP_DEVINFO_DATA*, DWORD, DWORD*, BYTE*, DWORD,
                                           DWORD*) override
    {
        return Failed(ERROR_CALL_NOT_IMPLEMENTED);
    }
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO) override { return Failed(ERROR_CALL_NOT_IMPLEMENTED); }

    LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, DWORD access, HKEY* result) override
    {
        ::HKEY opened = nullptr;
        LONG const rc = ::RegOpenKeyExA(SystemKey(key), subKey, options, access, &opened);
        if (result)
            *result = rc == ERROR_SUCCESS ? opened : nullptr;
        return rc;
    }

    LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength) override
    {
        ::DWORD length = nameLength ? *nameLength : 0;
        LONG const rc = ::RegEnumKeyExA(SystemKey(key), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (nameLength)
            *nameLength = length;
        return rc;
    }

    LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* type, BYTE* data, DWORD* size) override
    {
        ::DWORD realType = 0;
        ::DWORD realSize = size ? *size : 0;
        LONG const rc = ::RegQueryValueExA(SystemKey(key), valueName, nullptr, &realType, data, size ? &realSize : nullptr);
        if (type)
            *type = realType;
        if (size)
            *size = realSize;
        return rc;
    }

    LONG RegCloseKey(HKEY key) override { return ::RegCloseKey(SystemKey(key)); }

    LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* type, BYTE* data,
                       DWORD* dataSize) override
    {
        ::DWORD length = nameLength ? *nameLength : 0;
        ::DWORD realType = 0;
        ::DWORD realSize = dataSize ? *dataSize : 0;
        LONG const rc = ::RegEnumValueA(SystemKey(key), index, name, &length, nullptr, &realType, data,
                                        dataSize ? &realSize : nullptr);
        if (nameLength)
            *nameLength = length;
        if (type)
            *type = realType;
        if (dataSize)
            *dataSize = realSize;
        return rc;
    }

    HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                       DWORD flags, HANDLE templateFile) override
    {
        return ::CreateFileA(path, access, shareMode, static_cast<::SECURITY_ATTRIBUTES*>(security), disposition,
                             flags, templateFile);
    }

    BOOL CloseHandle(HANDLE h) override { return ::CloseHandle(h); }

    DWORD GetLastError() override { return ::GetLastError(); }

private:
    static BOOL Failed(::DWORD code)
    {
        ::SetLastError(code);
        return FALSE;
    }
};

} // namespace

Discovery& SystemDiscovery()
{
    static Win32Discovery discovery;
    return discovery;
}

} // namespace plat
