// Our stand-in for the Win32 serial-communication calls the tool is written
// against. Types and constants carry the Windows names and layouts, in the
// namespace plat so that a Windows build can pass them through to the real
// calls without clashing with <windows.h>.
//
// Handles are dispatched by the device path given to CreateFileA:
//   "virtual:..."  an in-memory line (virtual_line.h), for protocol tests
//   anything else  the system's serial driver (serial_posix.cpp, serial_win32.cpp)
#pragma once

#include <cstdint>
#include <string>

namespace plat {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = int;
using HANDLE = void*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;

constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_TOGGLE = 3;

// Error codes reported through GetLastError.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

// The device-control block, laid out as Windows lays it out. The thirteen
// one- and two-bit flags share the 32-bit word `flags`, bit 0 first:
//   0 fBinary, 1 fParity, 2 fOutxCtsFlow, 3 fOutxDsrFlow, 4-5 fDtrControl,
//   6 fDsrSensitivity, 7 fTXContinueOnXoff, 8 fOutX, 9 fInX, 10 fErrorChar,
//   11 fNull, 12-13 fRtsControl, 14 fAbortOnError, 15-31 reserved.
struct DCB {
    DWORD DCBlength = sizeof(DCB);
    DWORD BaudRate = 0;
    DWORD flags = 0;
    WORD wReserved = 0;
    WORD XonLim = 0;
    WORD XoffLim = 0;
    BYTE ByteSize = 8;
    BYTE Parity = NOPARITY;
    BYTE StopBits = ONESTOPBIT;
    char XonChar = 0x11;
    char XoffChar = 0x13;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    WORD wReserved1 = 0;
};
static_assert(sizeof(DCB) == 28, "DCB must keep the Windows layout");

// Accessors for the flag word, named as the Windows bit fields are.
namespace dcb {
constexpr DWORD Bits(DWORD flags, int shift, int width) { return (flags >> shift) & ((1u << width) - 1u); }
constexpr DWORD With(DWORD flags, int shift, int width, DWORD value)
{
    DWORD const mask = ((1u << width) - 1u) << shift;
    return (flags & ~mask) | ((value << shift) & mask);
}
constexpr DWORD fBinary(DWORD f) { return Bits(f, 0, 1); }
constexpr DWORD fParity(DWORD f) { return Bits(f, 1, 1); }
constexpr DWORD fOutxCtsFlow(DWORD f) { return Bits(f, 2, 1); }
constexpr DWORD fOutxDsrFlow(DWORD f) { return Bits(f, 3, 1); }
constexpr DWORD fDtrControl(DWORD f) { return Bits(f, 4, 2); }
constexpr DWORD fDsrSensitivity(DWORD f) { return Bits(f, 6, 1); }
constexpr DWORD fTXContinueOnXoff(DWORD f) { return Bits(f, 7, 1); }
constexpr DWORD fOutX(DWORD f) { return Bits(f, 8, 1); }
constexpr DWORD fInX(DWORD f) { return Bits(f, 9, 1); }
constexpr DWORD fErrorChar(DWORD f) { return Bits(f, 10, 1); }
constexpr DWORD fNull(DWORD f) { return Bits(f, 11, 1); }
constexpr DWORD fRtsControl(DWORD f) { return Bits(f, 12, 2); }
constexpr DWORD fAbortOnError(DWORD f) { return Bits(f, 14, 1); }
} // namespace dcb

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout = 0;
    DWORD ReadTotalTimeoutMultiplier = 0;
    DWORD ReadTotalTimeoutConstant = 0;
    DWORD WriteTotalTimeoutMultiplier = 0;
    DWORD WriteTotalTimeoutConstant = 0;
};

// CreateFileA for a serial device: access, share mode, security attributes,
// disposition, flags and template as Windows takes them. Only read/write
// access with no sharing and OPEN_EXISTING is supported; the open is
// exclusive, so a second opener of the same device fails.
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
BOOL CloseHandle(HANDLE h);
BOOL GetCommState(HANDLE h, DCB* dcb);
BOOL SetCommState(HANDLE h, const DCB* dcb);
BOOL GetCommTimeouts(HANDLE h, COMMTIMEOUTS* timeouts);
BOOL SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts);
// ReadFile returns early when n bytes have arrived, or when
// ReadTotalTimeoutMultiplier * n + ReadTotalTimeoutConstant ms have passed
// (a time-out is a short read, not an error). A device that has gone away
// (hang-up, I/O error) fails the read.
BOOL ReadFile(HANDLE h, void* buffer, DWORD n, DWORD* read, void* overlapped);
// WriteFile without write time-outs returns when the driver has taken all bytes.
BOOL WriteFile(HANDLE h, const void* buffer, DWORD n, DWORD* written, void* overlapped);

// Ends all pending and later reads and writes on h at once with
// ERROR_OPERATION_ABORTED, until the handle is closed. Safe to call from
// another thread than the one blocked in ReadFile/WriteFile: it is how a
// closing window or Ctrl-C stops a transfer without pulling the handle out
// from under the worker.
BOOL AbortComm(HANDLE h);

DWORD GetLastError();
void SetLastError(DWORD code);
// The system's own words for the last failure of this thread, e.g.
// "Permission denied: is the user in the dialout group?". Empty when none.
std::string GetLastErrorText();
void SetLastErrorText(DWORD code, std::string text);

} // namespace plat
