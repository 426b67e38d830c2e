/*
 * Wraps one serial handle, m_hComm, that OpenPort creates and that every other call uses, so
 * OpenPort must come first, followed by ConfigurePort and ConfigureTimeouts. The buffer reads and
 * writes retry through RetryWithinBudget. ReadByteTimeout changes the port's read constant for
 * good, while ReadByteWithin saves the time-outs and restores them afterwards. The drains repeat
 * ReadByteTimeout under a Deadline and a byte count. Failed open and configuration calls leave the
 * system's reason in m_failureReason.
 */
#include "serial/serial_port.h"

#include "platform/clock.h"
#include "platform/deadline.h"

#include <cstring>

using namespace plat;

namespace {

// Calls transfer (one WriteFile or ReadFile that stores its byte count) every
// 10 ms until it moves a byte or budgetMs is used up. The byte count, 0 when
// nothing moved within the budget, or failed when the call fails.
template <typename Transfer>
int RetryWithinBudget(Transfer transfer, DWORD budgetMs, int failed)
{
    // The time spent inside transfer itself is not charged to the budget, only the pauses. Example
    // with budgetMs 25 and a line that stays silent: the calls are followed by pauses of 10, 10
    // and 5 ms, then a fourth call finds the budget at 0 and 0 is returned.
    for (;;) {
        DWORD count = 0;
        if (!transfer(&count))
            return failed;
        if (count > 0)
            return static_cast<int>(count);
        if (budgetMs == 0)
            return 0;
        DWORD const pause = budgetMs < 10 ? budgetMs : 10;
        Sleep(pause);
        budgetMs -= pause;
    }
}

} // namespace

// The port starts with no handle, and the DCB and time-out structures start zeroed until the first
// get call fills them.
CSerialPort::CSerialPort()
    : m_hComm(INVALID_HANDLE_VALUE), m_dcb(), m_timeouts(), m_bReady(0), m_dwBytesWritten(0)
{
}

CSerialPort::~CSerialPort() = default;

const MessageMap* CSerialPort::GetMessageMap() const
{
    // The map has no entries of its own and only chains to CWnd's.
    static const MessageMap map{CWnd::GetMessageMap(), {}};
    return &map;
}

int CSerialPort::OpenPort(std::string devicePath)
{
    // A handle can outlive m_bReady (a failed time-out call clears the flag
    // but keeps the port open); reopening over it would find the device
    // locked by ourselves.
    if (m_hComm != INVALID_HANDLE_VALUE)
        CloseHandle(m_hComm);
    m_hComm = CreateFileA(devicePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (m_hComm == INVALID_HANDLE_VALUE) {
        NoteFailure();
        return 0;
    }
    // A reason left over from an earlier failure is dropped once an open succeeds.
    m_failureReason.clear();
    return 1;
}

void CSerialPort::NoteFailure()
{
    // When the system gives no text, the numeric code stands in, e.g. "error 5".
    m_failureReason = GetLastErrorText();
    if (m_failureReason.empty())
        m_failureReason = "error " + std::to_string(GetLastError());
}

int CSerialPort::FailWithBox(const char* text, const char* caption)
{
    NoteFailure();
    MessageBox(text, caption, MB_ICONHAND);
    // The handle is closed after the box is shown, so any later call needs a fresh OpenPort.
    CloseHandleQuietly();
    return 0;
}

void CSerialPort::CloseHandleQuietly()
{
    if (m_hComm != INVALID_HANDLE_VALUE)
        CloseHandle(m_hComm);
    m_hComm = INVALID_HANDLE_VALUE;
}

int CSerialPort::ConfigurePort(DWORD baud, BYTE byteSize, DWORD parityCheck, BYTE parity, BYTE stopBits)
{
    // m_bReady holds the outcome of the latest get or set call.
    m_bReady = GetCommState(m_hComm, &m_dcb);
    if (!m_bReady)
        return FailWithBox("GetCommState Error", "Error");
    // Only these four fields and the flag word are changed; every other DCB field keeps the value
    // the driver reported. Only the low bit of parityCheck is used, so a value of 2 gives no
    // parity check.
    m_dcb.BaudRate = baud;
    m_dcb.ByteSize = byteSize;
    m_dcb.Parity = parity;
    m_dcb.StopBits = stopBits;
    // Binary, parity check as asked, no flow control of any kind, DTR and
    // RTS held off, abort on error; fTXContinueOnXoff, fErrorChar and the
    // reserved bits keep what the driver reported.
    m_dcb.flags = (m_dcb.flags & 0xFFFFC481u) | ((parityCheck & 1u) << 1) | 0x4001u;
    m_bReady = SetCommState(m_hComm, &m_dcb);
    if (!m_bReady)
        return FailWithBox("SetCommState Error", "Error");
    return 1;
}

int CSerialPort::ConfigureTimeouts(DWORD readInterval, DWORD readMultiplier, DWORD readConstant,
                                   DWORD writeMultiplier, DWORD writeConstant)
{
    // A failed get keeps the handle open and shows no box; only a failed set closes it.
    m_bReady = GetCommTimeouts(m_hComm, &m_timeouts);
    if (!m_bReady) {
        NoteFailure();
        return 0;
    }
    m_timeouts.ReadIntervalTimeout = readInterval;
    m_timeouts.ReadTotalTimeoutMultiplier = readMultiplier;
    m_timeouts.ReadTotalTimeoutConstant = readConstant;
    m_timeouts.WriteTotalTimeoutMultiplier = writeMultiplier;
    m_timeouts.WriteTotalTimeoutConstant = writeConstant;
    m_bReady = SetCommTimeouts(m_hComm, &m_timeouts);
    if (!m_bReady)
        return FailWithBox("StCommTimeouts function failed", "Com Port Error");
    return 1;
}

int CSerialPort::WriteByte(int byte)
{
    BYTE const b = static_cast<BYTE>(byte & 0xFF);
    // The result reports whether WriteFile succeeded, not how many bytes went out; the count is
    // left in m_dwBytesWritten.
    m_dwBytesWritten = 0;
    return WriteFile(m_hComm, &b, 1, &m_dwBytesWritten, nullptr) ? 1 : 0;
}

int CSerialPort::WriteBuffer(const std::uint8_t* data, DWORD n, DWORD budgetMs)
{
    // Each retry passes the whole buffer from its start. A partial write returns its count, and
    // the caller carries on from there.
    auto const write = [&](DWORD* count) { return WriteFile(m_hComm, data, n, count, nullptr); };
    return RetryWithinBudget(write, budgetMs, SERIAL_WRITE_FAILED);
}

int CSerialPort::WriteString(const char* text)
{
    // An empty string writes nothing and returns 1 when WriteFile succeeds, since 0 equals the
    // length; a partial write returns 0.
    m_dwBytesWritten = 0;
    if (!text)
        return 0;
    DWORD const length = static_cast<DWORD>(std::strlen(text));
    BOOL const ok = WriteFile(m_hComm, text, length, &m_dwBytesWritten, nullptr);
    return ok && m_dwBytesWritten == length ? 1 : 0;
}

int CSerialPort::ReadByte(std::uint8_t* out)
{
    // *out is cleared first, so a read that times out leaves 0 in it.
    if (!out)
        return 0;
    *out = 0;
    BYTE b = 0;
    DWORD got = 0;
    if (!ReadFile(m_hComm, &b, 1, &got, nullptr) || got != 1)
        return 0;
    *out = b;
    return 1;
}

int CSerialPort::ReadByteTimeout(std::uint16_t timeoutMs, std::uint8_t* out)
{
    // The time-outs are fetched afresh and only the constant is changed, so the interval and
    // multiplier set by ConfigureTimeouts still apply. Because timeoutMs is 16-bit, the longest
    // wait that can be set is 65535 ms.
    m_bReady = GetCommTimeouts(m_hComm, &m_timeouts);
    if (!m_bReady)
        return 0;
    m_timeouts.ReadTotalTimeoutConstant = timeoutMs;
    // A failed set is not acted on: the read runs under the time-outs in force.
    m_bReady = SetCommTimeouts(m_hComm, &m_timeouts);
    return ReadByte(out);
}

int CSerialPort::ReadBuffer(std::uint8_t* data, DWORD n, DWORD budgetMs)
{
    auto const read = [&](DWORD* count) { return ReadFile(m_hComm, data, n, count, nullptr); };
    return RetryWithinBudget(read, budgetMs, SERIAL_READ_FAILED);
}

int CSerialPort::ReadByteWithin(DWORD waitMs, std::uint8_t* out)
{
    // With waitMs above 0 the interval time-out is switched off, so the constant alone bounds the
    // wait.
    COMMTIMEOUTS saved{};
    if (!GetCommTimeouts(m_hComm, &saved))
        return SERIAL_READ_FAILED;
    COMMTIMEOUTS once = saved;
    // Interval MAXDWORD with both totals 0 returns at once with what is there.
    once.ReadIntervalTimeout = waitMs == 0 ? 0xFFFFFFFFu : 0;
    once.ReadTotalTimeoutMultiplier = 0;
    once.ReadTotalTimeoutConstant = waitMs;
    if (!SetCommTimeouts(m_hComm, &once))
        return SERIAL_READ_FAILED;
    BYTE b = 0;
    DWORD got = 0;
    BOOL const ok = ReadFile(m_hComm, &b, 1, &got, nullptr);
    // The read's error text and code are taken before the restore, since SetCommTimeouts may
    // overwrite the last error.
    std::string const reason = ok ? std::string() : GetLastErrorText();
    DWORD const code = GetLastError();
    BOOL const restored = SetCommTimeouts(m_hComm, &saved);
    if (!ok) {
        SetLastErrorText(code, reason); // the read's reason, not the restore's
        return SERIAL_READ_FAILED;
    }
    if (!restored)
        return SERIAL_READ_FAILED;
    if (got != 1)
        return 0;
    if (out)
        *out = b;
    return 1;
}

// Returns 0 when no handle is open, otherwise CloseHandle's result; m_bReady is cleared in both
// cases.
int CSerialPort::ClosePort()
{
    m_bReady = 0;
    if (m_hComm == INVALID_HANDLE_VALUE)
        return 0;
    BOOL const closed = CloseHandle(m_hComm);
    m_hComm = INVALID_HANDLE_VALUE;
    return closed;
}

int CSerialPort::DrainUntilQuiet(std::uint16_t quietMs)
{
    // The loop ends on the first read that returns 0, whether from silence or failure. The bounds
    // are checked after each byte: the 65536th byte returns SERIAL_LINE_NOT_QUIET. Afterwards the
    // read constant stays at quietMs.
    Deadline const limit(DRAIN_LIMIT_MS);
    m_drainedBytes = 0;
    m_drainedMs = 0;
    std::uint8_t scratch = 0;
    while (ReadByteTimeout(quietMs, &scratch)) {
        ++m_drainedBytes;
        m_drainedMs = limit.ElapsedMs();
        if (limit.Expired() || m_drainedBytes >= DRAIN_LIMIT_BYTES)
            return SERIAL_LINE_NOT_QUIET;
    }
    return 0;
}

int CSerialPort::DrainInput() { return DrainUntilQuiet(1500); }

int CSerialPort::DrainInputFast() { return DrainUntilQuiet(100); }

std::string CSerialPort::NotQuietText() const
{
    return "The line did not go quiet: " + std::to_string(m_drainedBytes) + " bytes in " +
           std::to_string(m_drainedMs) + " ms were dropped";
}

// Without an open handle this does nothing.
void CSerialPort::Abort()
{
    if (m_hComm != INVALID_HANDLE_VALUE)
        AbortComm(m_hComm);
}
