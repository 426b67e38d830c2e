// The tool's own port talking to a simulated instrument as the firmware and
// EEPROM workers do, without the dialog: the line settings, the update-mode
// handshake and the wait for the start signal.
#pragma once

#include "platform/serial_api.h"
#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace simtest {

// Opens path at the instruments' 38400 baud 8E1, with reads of 100 ms.
inline void OpenAsTheTool(CSerialPort& port, const std::string& path)
{
    EXPECT_EQ(port.OpenPort(path), 1);
    EXPECT_EQ(port.ConfigurePort(38400, 8, 0, plat::EVENPARITY, plat::ONESTOPBIT), 1);
    EXPECT_EQ(port.ConfigureTimeouts(0, 100, 0, 0, 0), 1);
}

// Reads with the given wait per byte until the last two bytes are 'C' or a
// read times out; the count of bytes read.
inline int WaitForStart(CSerialPort& port, std::uint16_t waitMs, int maxReads)
{
    std::uint8_t prev = 0, b = 0;
    for (int i = 0; i < maxReads; ++i) {
        if (!port.ReadByteTimeout(waitMs, &b))
            return i;
        if (prev == 'C' && b == 'C')
            return i + 1;
        prev = b;
    }
    return maxReads;
}

// 0x18, its answer read until the line is quiet for a second, then the area
// byte ('A' firmware, 'B' boot area) and the wait for "CC". The count of
// answer bytes.
inline int EnterUpdateMode(CSerialPort& port, std::uint8_t area)
{
    port.WriteByte(0x18);
    std::uint8_t b = 0;
    int answered = 0;
    while (port.ReadByteTimeout(1000, &b))
        ++answered;
    port.WriteByte(area);
    WaitForStart(port, 1000, 100);
    return answered;
}

} // namespace simtest
