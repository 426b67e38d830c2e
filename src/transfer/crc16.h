// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final
// XOR. The check value of "123456789" is 0x31C3.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvel {

// The CRC of length bytes at data (length 0 gives 0).
std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t length);

} // namespace tarvel
