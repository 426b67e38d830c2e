// The byte operations of a serial line that the protocol engines (XMODEM-1K,
// YMODEM) use, and nothing else: they know no window, no dialog and no
// message. CSerialPort is the line the tool uses; a test may hand the engines
// any other.
#pragma once

#include <cstdint>

namespace tarvel {

class BytePort {
public:
    virtual ~BytePort() = default;

    // Sends one byte (its low 8 bits). 1 sent, 0 failed.
    virtual int WriteByte(int byte) = 0;
    // Bytes written (> 0), 0 when nothing was taken within budgetMs of pauses,
    // or a negative failure.
    virtual int WriteBuffer(const std::uint8_t* data, std::uint32_t n, std::uint32_t budgetMs) = 0;
    // Reads one byte, waiting up to timeoutMs (the wait stays in force for the
    // port's later reads). 1 a byte, 0 none or failed.
    virtual int ReadByteTimeout(std::uint16_t timeoutMs, std::uint8_t* out) = 0;
    // Bytes read (> 0), 0 when nothing came within budgetMs of pauses, or a
    // negative failure.
    virtual int ReadBuffer(std::uint8_t* data, std::uint32_t n, std::uint32_t budgetMs) = 0;
    // One byte that arrives within waitMs (0: only one already waiting),
    // leaving the port's read time-outs as they were. 1 a byte, 0 none in
    // time, or a negative failure.
    virtual int ReadByteWithin(std::uint32_t waitMs, std::uint8_t* out) = 0;
    // Reads and drops what the line delivers until it goes quiet. 0, or a
    // negative code when the line did not go quiet within its bound.
    virtual int DrainInput() = 0;
};

} // namespace tarvel
