// Handles of the serial stand-in: each HANDLE names one open SerialDevice.
// Handle values count up and are never reused, so a stale handle fails with
// ERROR_INVALID_HANDLE instead of reaching another device.
#include "platform/serial_api.h"
#include "platform/serial_device.h"
#include "platform/serial_trace.h"

#include <cstring>
#include <map>
#include <mutex>

namespace plat {
namespace {

// Guards both g_handles and g_nextHandle. It is held only while the map is searched or changed,
// never during a device call, so a ReadFile blocked on one thread does not stop CloseHandle or
// AbortComm on another.
std::mutex g_handlesLock;
// The map holds one reference to each open device. Every call copies its own shared_ptr out, so a
// device erased by CloseHandle lives on until the calls already inside it return.
std::map<std::uintptr_t, std::shared_ptr<SerialDevice>> g_handles;
// Handles start at 0x1000 and step by 4, giving 0x1000, 0x1004, 0x1008 and so on. Each one is a
// multiple of 4, so none can equal the all-ones INVALID_HANDLE_VALUE.
std::uintptr_t g_nextHandle = 0x1000;

// Per thread, as on Windows: a failure on one thread does not change what GetLastError reports on
// another.
thread_local DWORD t_lastError = ERROR_SUCCESS;
// Empty means GetLastErrorText falls back to its stock phrase for t_lastError.
thread_local std::string t_lastErrorText;

std::shared_ptr<SerialDevice> Lookup(HANDLE h)
{
    std::lock_guard lock(g_handlesLock);
    // Unknown, closed and never-issued handles all miss here alike.
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == g_handles.end())
        return nullptr;
    return it->second;
}

// The device behind h, or nullptr with ERROR_INVALID_HANDLE set.
std::shared_ptr<SerialDevice> DeviceOf(HANDLE h, const char* operation)
{
    auto device = Lookup(h);
    if (!device)
        SetLastErrorText(ERROR_INVALID_HANDLE, std::string(operation) + ": the handle is not an open port");
    return device;
}

BOOL Result(bool ok)
{
    // Only success touches the error. On failure, the code and text that the device or DeviceOf
    // set stay for the caller.
    if (ok)
        SetLastError(ERROR_SUCCESS);
    return ok ? 1 : 0;
}

} // namespace

// The security attributes, flags and template are accepted and ignored.
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void*, DWORD disposition, DWORD, HANDLE)
{
    if (!path || !*path) {
        SetLastErrorText(ERROR_FILE_NOT_FOUND, "CreateFile: no device path given");
        return INVALID_HANDLE_VALUE;
    }
    // Only the two access bits are tested. GENERIC_READ alone fails, while extra bits beside read
    // and write pass.
    if ((access & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE) || shareMode != 0 ||
        disposition != OPEN_EXISTING) {
        SetLastErrorText(ERROR_INVALID_PARAMETER,
                         "CreateFile: a serial port opens only for reading and writing, unshared, existing");
        return INVALID_HANDLE_VALUE;
    }
    // The match is case-sensitive over the prefix length only: "virtual:a" goes to the virtual
    // line, and "Virtual:a" goes to the system driver.
    bool const isVirtual = std::strncmp(path, kVirtualPrefix, std::strlen(kVirtualPrefix)) == 0;
    std::shared_ptr<SerialDevice> device = isVirtual ? OpenVirtualDevice(path) : OpenSystemDevice(path);
    if (!device) {
        // The code and text are saved before the trace call and set again after it. The caller's
        // GetLastError then reports the backend's failure, whatever the trace did to the thread's
        // error.
        if (SerialTraceActive()) {
            DWORD const code = GetLastError();
            std::string const text = GetLastErrorText();
            TraceOpenFailure(path, text);
            SetLastErrorText(code, text);
        }
        return INVALID_HANDLE_VALUE;
    }
    // Every port opened while a trace runs is recorded, whatever its backend.
    device = TraceDevice(std::move(device), path);
    // The handle number is taken and inserted under one lock, so two threads opening at once never
    // get the same value.
    std::lock_guard lock(g_handlesLock);
    std::uintptr_t const value = g_nextHandle;
    g_nextHandle += 4;
    g_handles.emplace(value, std::move(device));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(value);
}

BOOL CloseHandle(HANDLE h)
{
    std::shared_ptr<SerialDevice> device;
    {
        std::lock_guard lock(g_handlesLock);
        auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(h));
        if (it == g_handles.end()) {
            SetLastErrorText(ERROR_INVALID_HANDLE, "CloseHandle: the handle is not an open port");
            return 0;
        }
        // The entry is erased before Abort and Close run outside the lock. A second CloseHandle of
        // the same handle fails with ERROR_INVALID_HANDLE, and other handles are not held up
        // meanwhile.
        device = std::move(it->second);
        g_handles.erase(it);
    }
    // A read still blocked on another thread keeps the device alive through
    // its own reference; wake it so that it does not hold the line.
    device->Abort();
    return Result(device->Close());
}

BOOL GetCommState(HANDLE h, DCB* dcb)
{
    auto device = DeviceOf(h, "GetCommState");
    // The device's own call runs outside the handles lock. It fails with 0 when either the handle
    // or the pointer is bad.
    return device && dcb ? Result(device->GetState(*dcb)) : 0;
}

BOOL SetCommState(HANDLE h, const DCB* dcb)
{
    auto device = DeviceOf(h, "SetCommState");
    return device && dcb ? Result(device->SetState(*dcb)) : 0;
}

BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts)
{
    auto device = DeviceOf(h, "GetCommTimeouts");
    return device && timeouts ? Result(device->GetTimeouts(*timeouts)) : 0;
}

BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts)
{
    auto device = DeviceOf(h, "SetCommTimeouts");
    return device && timeouts ? Result(device->SetTimeouts(*timeouts)) : 0;
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD n, DWORD* read, void*)
{
    DWORD got = 0;
    auto device = DeviceOf(h, "ReadFile");
    // A zero-byte request may pass a null buffer. *read is filled even on failure, with the bytes
    // the device took before it failed or was aborted.
    bool ok = device && (n == 0 || buffer) && device->Read(static_cast<BYTE*>(buffer), n, &got);
    if (read)
        *read = got;
    return ok ? Result(true) : 0;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD n, DWORD* written, void*)
{
    DWORD put = 0;
    auto device = DeviceOf(h, "WriteFile");
    bool ok = device && (n == 0 || buffer) && device->Write(static_cast<const BYTE*>(buffer), n, &put);
    if (written)
        *written = put;
    return ok ? Result(true) : 0;
}

BOOL AbortComm(HANDLE h)
{
    auto device = DeviceOf(h, "AbortComm");
    return device ? Result(device->Abort()) : 0;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD code)
{
    // The text is cleared so that words from an earlier failure never attach to a new code.
    t_lastError = code;
    t_lastErrorText.clear();
}

std::string GetLastErrorText()
{
    // Stored text wins; a bare ERROR_SUCCESS gives the empty string. For example,
    // SetLastError(ERROR_ACCESS_DENIED) yields "Access denied", and a code of 1234 yields "Error
    // 1234".
    if (!t_lastErrorText.empty() || t_lastError == ERROR_SUCCESS)
        return t_lastErrorText;
    switch (t_lastError) {
    case ERROR_FILE_NOT_FOUND: return "No such device";
    case ERROR_ACCESS_DENIED: return "Access denied";
    case ERROR_INVALID_HANDLE: return "The handle is not an open port";
    case ERROR_SHARING_VIOLATION: return "The port is in use by another program";
    case ERROR_INVALID_PARAMETER: return "Invalid argument";
    case ERROR_OPERATION_ABORTED: return "The operation was aborted";
    case ERROR_DEVICE_NOT_CONNECTED: return "The device is not connected";
    default: return "Error " + std::to_string(t_lastError);
    }
}

void SetLastErrorText(DWORD code, std::string text)
{
    t_lastError = code;
    t_lastErrorText = std::move(text);
}

} // namespace plat
