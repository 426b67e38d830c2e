// The block checks of XMODEM and YMODEM as the simulated receivers compute
// them: written bit by bit on purpose, apart from the tool's table-driven
// CRC, so that a fault in either shows against the other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection), bit by bit.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t n);
// The 8-bit sum of data, modulo 256.
std::uint8_t Sum8(const std::uint8_t* data, std::size_t n);

} // namespace sim
