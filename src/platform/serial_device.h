// The backend side of the serial stand-in: one SerialDevice object per open
// handle. serial_dispatch.cpp maps handles to devices and chooses the backend
// by the device path; the backends (virtual line, termios, Win32) only make
// their own calls and report failures through SetLastErrorText.
#pragma once

#include "platform/serial_api.h"

#include <memory>

namespace plat {

class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    virtual bool GetState(DCB& dcb) = 0;
    virtual bool SetState(const DCB& dcb) = 0;
    virtual bool GetTimeouts(COMMTIMEOUTS& timeouts) = 0;
    virtual bool SetTimeouts(const COMMTIMEOUTS& timeouts) = 0;
    // Win32 ReadFile semantics: *got bytes; a time-out is a short read.
    virtual bool Read(BYTE* buffer, DWORD n, DWORD* got) = 0;
    virtual bool Write(const BYTE* buffer, DWORD n, DWORD* written) = 0;
    // Wakes a blocked Read/Write and fails every later one; may be called
    // from another thread than the one inside Read/Write.
    virtual bool Abort() = 0;
    // Releases the device; called once, when the last user of the handle is done.
    virtual bool Close() = 0;
};

// The backends' openers. Each returns nullptr with the last error set on failure.
std::shared_ptr<SerialDevice> OpenVirtualDevice(const char* path);
// The system's serial driver (serial_posix.cpp / serial_win32.cpp).
std::shared_ptr<SerialDevice> OpenSystemDevice(const char* path);

// "virtual:" paths belong to the virtual line.
constexpr const char* kVirtualPrefix = "virtual:";

// The read deadline of a Win32 time-out block for a read of n bytes:
// total = multiplier * n + constant ms. Interval MAXDWORD with both totals 0
// means "return at once with what is there". Both totals 0 otherwise means
// no total limit.
struct ReadLimits {
    bool immediate = false;  // return at once with what has arrived
    bool hasTotal = false;   // totalMs applies
    std::uint64_t totalMs = 0;
    DWORD intervalMs = 0;    // 0: unused; else the largest gap between bytes once one arrived
};
inline ReadLimits ReadLimitsFor(const COMMTIMEOUTS& t, DWORD n)
{
    ReadLimits r;
    constexpr DWORD kMax = 0xFFFFFFFFu;
    if (t.ReadIntervalTimeout == kMax && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
        r.immediate = true;
        return r;
    }
    r.hasTotal = t.ReadTotalTimeoutMultiplier != 0 || t.ReadTotalTimeoutConstant != 0;
    r.totalMs = std::uint64_t(t.ReadTotalTimeoutMultiplier) * n + t.ReadTotalTimeoutConstant;
    r.intervalMs = t.ReadIntervalTimeout == kMax ? 0 : t.ReadIntervalTimeout;
    return r;
}

} // namespace plat
