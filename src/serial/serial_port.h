// CSerialPort: the one RS-232 port the tool talks through, with blocking,
// byte-oriented reads and writes under time-outs. Written against our
// stand-in for the Win32 serial calls (platform/serial_api.h).
#pragma once

#include "framework/framework.h"
#include "platform/serial_api.h"
#include "serial/byte_port.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CSerialPort : public CWnd, public tarvel::BytePort {
public:
    CSerialPort();
    // Releases nothing: destroying the object does not close the handle.
    ~CSerialPort() override;

    // Opens the device exclusively for reading and writing; stores the handle
    // (INVALID_HANDLE_VALUE on failure) in m_hComm. A handle still held from
    // an earlier open is closed first, so the port never locks itself out.
    // 1 opened, 0 failed. Shows no message.
    int OpenPort(std::string devicePath);
    // Line settings; rewrites the DCB flag word (binary, no flow control,
    // DTR/RTS off, abort on error). Boxes "GetCommState Error" /
    // "SetCommState Error" and closes the handle on failure. 1 / 0.
    int ConfigurePort(plat::DWORD baud, plat::BYTE byteSize, plat::DWORD parityCheck, plat::BYTE parity,
                      plat::BYTE stopBits);
    // Box "StCommTimeouts function failed" and close on a failed set. 1 / 0.
    int ConfigureTimeouts(plat::DWORD readInterval, plat::DWORD readMultiplier, plat::DWORD readConstant,
                          plat::DWORD writeMultiplier, plat::DWORD writeConstant);
    int WriteByte(int byte) override;
    // Bytes written (> 0), 0 when nothing was taken within the budget, -104 on failure.
    int WriteBuffer(const std::uint8_t* data, plat::DWORD n, plat::DWORD budgetMs) override;
    int WriteString(const char* text);
    int ReadByte(std::uint8_t* out);
    // Sets the read constant to timeoutMs (it stays so for later reads) and reads one byte.
    int ReadByteTimeout(std::uint16_t timeoutMs, std::uint8_t* out) override;
    // Bytes read (> 0), 0 when nothing came within the budget, -105 on failure.
    int ReadBuffer(std::uint8_t* data, plat::DWORD n, plat::DWORD budgetMs) override;
    // One byte that arrives within waitMs (0: only a byte already waiting, no
    // wait at all), leaving the time-outs in force for the other reads as they
    // were. 1 a byte, 0 none in time, SERIAL_READ_FAILED when the port failed
    // (the system's reason is then in plat::GetLastErrorText()).
    int ReadByteWithin(plat::DWORD waitMs, std::uint8_t* out) override;
    int ClosePort();
    // Read and drop what the line delivers until it has been quiet for one
    // read window (ReadByteTimeout 1500 / 100, so 1600 / 200 ms right after
    // an open) or a read fails: 0. A line that does not go quiet within
    // DRAIN_LIMIT_MS or DRAIN_LIMIT_BYTES ends the drain with
    // SERIAL_LINE_NOT_QUIET (see NotQuietText).
    int DrainInput() override;
    int DrainInputFast();
    // What the last drain that hit its bound saw, for the log:
    // "The line did not go quiet: 100 bytes in 5000 ms were dropped".
    std::string NotQuietText() const;

    // Makes every pending and later read or write fail at once (another
    // thread may call it to stop a transfer); cleared by the next open.
    void Abort();
    // The system's words for the last failed open or configuration call,
    // e.g. "CreateFile /dev/ttyUSB0: Permission denied: is the user in the
    // dialout group?"; empty after a success.
    const std::string& FailureReason() const { return m_failureReason; }

    plat::HANDLE m_hComm;
    plat::DCB m_dcb;
    plat::COMMTIMEOUTS m_timeouts;
    BOOL m_bReady;
    plat::DWORD m_dwBytesWritten;

protected:
    const MessageMap* GetMessageMap() const override;

private:
    // Closes the handle, if any, and forgets it.
    void CloseHandleQuietly();
    // Keeps the system's reason for a failed call before anything else runs.
    void NoteFailure();
    // A failed configuration call: keeps the reason, shows the box with text
    // and caption, closes the handle. Returns 0.
    int FailWithBox(const char* text, const char* caption);

    // Reads with quietMs until the line is quiet or a bound is reached.
    int DrainUntilQuiet(std::uint16_t quietMs);

    std::string m_failureReason;
    std::size_t m_drainedBytes = 0;
    std::uint64_t m_drainedMs = 0;
};

// Results of the buffer operations.
constexpr int SERIAL_WRITE_FAILED = -104;
constexpr int SERIAL_READ_FAILED = -105;
// Result of a drain that gave up on a line that kept talking.
constexpr int SERIAL_LINE_NOT_QUIET = -106;

// The bounds of a drain. Nothing the tool drains away is legitimately longer:
// a serial-number reply, the tail of a report or boot-up chatter are over in
// well under a second, and the longest quiet window waited for (1600 ms) fits
// three times. Longer than this, a drain on the user-interface thread would
// freeze the window for good on a noisy line or a streaming device. At the
// tool's line rates (38400 8E1 and 115200 8N1) 5 s bring at most 57,600
// bytes, so on a real line the time bound is the one reached; the byte bound
// (more than any report) holds where bytes come faster than the line's rate:
// a backlog delivered at once, or a virtual line.
constexpr std::uint32_t DRAIN_LIMIT_MS = 5000;
constexpr std::size_t DRAIN_LIMIT_BYTES = 64 * 1024;
