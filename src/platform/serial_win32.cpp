// The system serial driver on Windows: the COM device through the Win32 calls
// themselves.
//
// The device is opened for overlapped I/O so that AbortComm can end a read or
// write that is blocked in the driver: each transfer waits on its own
// completion and on the abort event, and an abort cancels it (CancelIoEx).
// The driver applies the COMMTIMEOUTS to overlapped transfers as to
// synchronous ones, so a read still ends after its time-out as a short read
// (wine's GetOverlappedResult fails such a read with ERROR_TIMEOUT; it counts
// here as the short read it is).
// Failures carry the system's own text (FormatMessage).
#include "platform/serial_api.h"
#include "platform/serial_device.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

// After our own headers: <windows.h> defines many of their names as macros.
// Inside namespace plat, every Windows call is written with :: so that it is
// never our stand-in of the same name.
#include "platform/windows_headers.h"

namespace plat {
namespace {

static_assert(sizeof(::DCB) == sizeof(DCB), "our DCB keeps the Windows layout");
static_assert(sizeof(::COMMTIMEOUTS) == sizeof(COMMTIMEOUTS), "our COMMTIMEOUTS keeps the Windows layout");

// The system's words for code, without the line end and final full stop.
std::string SystemText(::DWORD code)
{
    char* text = nullptr;
    ::DWORD const n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text)
        ::LocalFree(text);
    while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) || s.back() == '.'))
        s.pop_back();
    return s;
}

// Fails with "<operation> <path>: <system text>[: <hint>]".
bool FailCode(const std::string& what, ::DWORD code)
{
    std::string text = what + ": " + SystemText(code);
    if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)
        text += ": the port is in use by another program";
    SetLastErrorText(code, text);
    return false;
}

bool FailLast(const std::string& what) { return FailCode(what, ::GetLastError()); }

// "COM10" is a device name only in the \\.\ namespace; "COM1" to "COM9" are
// also reserved file names, so every bare COM name gets the prefix.
std::string DevicePathFor(const std::string& path)
{
    if (path.size() < 4 || path.size() > 6)
        return path;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(path[i])) != "COM"[i])
            return path;
    for (std::size_t i = 3; i < path.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(path[i])))
            return path;
    return "\\\\.\\" + path;
}

class Win32Device : public SerialDevice {
public:
    Win32Device(std::string path, ::HANDLE h, ::HANDLE abortEvent, ::HANDLE ioEvent)
        : m_path(std::move(path)), m_h(h), m_abort(abortEvent), m_ioDone(ioEvent)
    {
    }
    ~Win32Device() override { Release(); }

    bool GetState(DCB& dcb) override
    {
        std::lock_guard io(m_io);
        ::DCB real{};
        real.DCBlength = sizeof real;
        if (!::GetCommState(m_h, &real))
            return FailLast("GetCommState " + m_path);
        std::memcpy(static_cast<void*>(&dcb), &real, sizeof dcb);
        return true;
    }

    bool SetState(const DCB& dcb) override
    {
        std::lock_guard io(m_io);
        ::DCB real{};
        std::memcpy(&real, &dcb, sizeof real);
        real.DCBlength = sizeof real;
        if (!::SetCommState(m_h, &real))
            return FailLast("SetCommState " + m_path);
        return true;
    }

    // The time-outs are kept here as well: the tool sets them before almost
    // every byte it reads, and each driver call costs a round trip (under
    // wine one to its server). Only a change reaches the driver.
    bool GetTimeouts(COMMTIMEOUTS& timeouts) override
    {
        std::lock_guard io(m_io);
        if (!m_timeoutsKnown) {
            ::COMMTIMEOUTS real{};
            if (!::GetCommTimeouts(m_h, &real))
                return FailLast("GetCommTimeouts " + m_path);
            std::memcpy(static_cast<void*>(&m_timeouts), &real, sizeof m_timeouts);
            m_timeoutsKnown = true;
        }
        timeouts = m_timeouts;
        return true;
    }

    bool SetTimeouts(const COMMTIMEOUTS& timeouts) override
    {
        std::lock_guard io(m_io);
        if (m_timeoutsKnown && std::memcmp(&timeouts, &m_timeouts, sizeof timeouts) == 0)
            return true;
        ::COMMTIMEOUTS real{};
        std::memcpy(&real, &timeouts, sizeof real);
        if (!::SetCommTimeouts(m_h, &real))
            return FailLast("SetCommTimeouts " + m_path);
        m_timeouts = timeouts;
        m_timeoutsKnown = true;
        return true;
    }

    bool Read(BYTE* buffer, DWORD n, DWORD* got) override
    {
        std::lock_guard io(m_io);
        std::string const what = "ReadFile " + m_path;
        if (!m_timeoutsKnown) {
            ::COMMTIMEOUTS real{};
            if (!::GetCommTimeouts(m_h, &real))
                return FailLast(what);
            std::memcpy(static_cast<void*>(&m_timeouts), &real, sizeof m_timeouts);
            m_timeoutsKnown = true;
        }
        ReadLimits const limits = ReadLimitsFor(m_timeouts, n);
        // A read that returns at once finds nothing when nothing has come:
        // asked first, it ends without a transfer that wine would keep
        // pending for the whole grace.
        if (limits.immediate && NothingWaiting() && ::WaitForSingleObject(m_abort, 0) != WAIT_OBJECT_0) {
            *got = 0;
            return true;
        }
        return Transfer(what, n, got, ReadWaitMs(limits), [&](::OVERLAPPED* ov) {
            return ::ReadFile(m_h, buffer, n, nullptr, ov);
        });
    }

    bool Write(const BYTE* buffer, DWORD n, DWORD* written) override
    {
        std::lock_guard io(m_io);
        return Transfer("WriteFile " + m_path, n, written, INFINITE, [&](::OVERLAPPED* ov) {
            return ::WriteFile(m_h, buffer, n, nullptr, ov);
        });
    }

    // The event stays set: every later transfer fails at once, until Close.
    bool Abort() override { return ::SetEvent(m_abort) != 0; }

    bool Close() override
    {
        Abort();
        std::lock_guard io(m_io);
        return Release();
    }

private:
    // True when the driver holds no received byte. A failed question counts
    // as bytes waiting: the read itself then tells.
    bool NothingWaiting()
    {
        ::COMSTAT status{};
        ::DWORD errors = 0;
        return ::ClearCommError(m_h, &errors, &status) && status.cbInQue == 0;
    }

    // How long a read may stay pending before it is ended here. The driver
    // ends it at its time-out; wine's driver, though, keeps an overlapped
    // read with the "return at once" time-outs pending until a byte comes,
    // and so a read is ended here too: at once (after a short grace for a
    // byte already on its way in) or a second after its own time-out.
    static ::DWORD ReadWaitMs(const ReadLimits& limits)
    {
        constexpr ::DWORD kImmediateGraceMs = 20;
        constexpr std::uint64_t kBeyondTimeoutMs = 1000;
        if (limits.immediate)
            return kImmediateGraceMs;
        if (!limits.hasTotal || limits.intervalMs != 0)
            return INFINITE;
        return static_cast<::DWORD>(std::min<std::uint64_t>(limits.totalMs + kBeyondTimeoutMs, INFINITE - 1));
    }

    // One overlapped transfer, waited for to its end (at most waitMs, then
    // cancelled: a short transfer, not an error) or ended by an abort.
    template <typename Start>
    bool Transfer(const std::string& what, DWORD n, DWORD* done, ::DWORD waitMs, Start start)
    {
        *done = 0;
        if (::WaitForSingleObject(m_abort, 0) == WAIT_OBJECT_0)
            return FailCode(what + ": aborted", ERROR_OPERATION_ABORTED);
        if (n == 0)
            return true;
        ::OVERLAPPED ov{};
        ov.hEvent = m_ioDone;
        ::ResetEvent(m_ioDone);
        if (!start(&ov) && ::GetLastError() != ERROR_IO_PENDING && ::GetLastError() != ERROR_TIMEOUT)
            return FailLast(what);
        ::HANDLE const events[2] = {m_ioDone, m_abort};
        bool aborted = false;
        bool timedOut = false;
        switch (::WaitForMultipleObjects(2, events, FALSE, waitMs)) {
        case WAIT_OBJECT_0 + 1:
            aborted = true;
            ::CancelIoEx(m_h, &ov);
            break;
        case WAIT_TIMEOUT:
            timedOut = true;
            ::CancelIoEx(m_h, &ov);
            break;
        default: break;
        }
        // Waits for the driver to finish with the buffer, also after a cancel.
        ::DWORD count = 0;
        bool const ok = ::GetOverlappedResult(m_h, &ov, &count, TRUE) != 0;
        ::DWORD const code = ok ? ERROR_SUCCESS : ::GetLastError();
        *done = count;
        // The driver ended the transfer at its own time-out (STATUS_TIMEOUT,
        // a success status): a short transfer. Wine reports it as a failure
        // with ERROR_TIMEOUT.
        if (!ok && code == ERROR_TIMEOUT && !aborted && ::WaitForSingleObject(m_abort, 0) != WAIT_OBJECT_0)
            return true;
        if (timedOut && !aborted && code == ERROR_OPERATION_ABORTED &&
            ::WaitForSingleObject(m_abort, 0) != WAIT_OBJECT_0)
            return true; // our own time-out: what came is a short transfer
        if (aborted || code == ERROR_OPERATION_ABORTED)
            return FailCode(what + ": aborted", ERROR_OPERATION_ABORTED);
        return ok || FailCode(what, code);
    }

    bool Release()
    {
        if (m_h == INVALID_HANDLE_VALUE)
            return true;
        bool const closed = ::CloseHandle(m_h) != 0;
        ::DWORD const code = ::GetLastError();
        ::CloseHandle(m_abort);
        ::CloseHandle(m_ioDone);
        m_h = INVALID_HANDLE_VALUE;
        return closed || FailCode("CloseHandle " + m_path, code);
    }

    std::string m_path;
    ::HANDLE m_h;
    ::HANDLE m_abort;  // manual reset: set by Abort for good
    ::HANDLE m_ioDone; // the completion event of the transfer in progress
    std::mutex m_io;   // held by every operation but Abort, so Close waits for them
    COMMTIMEOUTS m_timeouts;     // as the driver holds them, once known
    bool m_timeoutsKnown = false;
};

} // namespace

std::shared_ptr<SerialDevice> OpenSystemDevice(const char* path)
{
    std::string const device = DevicePathFor(path);
    std::string const what = std::string("CreateFile ") + path;
    ::HANDLE const h = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        FailLast(what);
        return nullptr;
    }
    ::HANDLE const abortEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ::HANDLE const ioEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!abortEvent || !ioEvent) {
        FailLast(what);
        for (::HANDLE e : {abortEvent, ioEvent})
            if (e)
                ::CloseHandle(e);
        ::CloseHandle(h);
        return nullptr;
    }
    return std::make_shared<Win32Device>(path, h, abortEvent, ioEvent);
}

} // namespace plat
