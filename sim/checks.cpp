/*
 * Computes the two XMODEM block checks bit by bit: a CRC-16 shifted most significant bit first
 * from zero with polynomial 0x1021, and an 8-bit sum wrapping modulo 256.
 */
#include "sim/checks.h"

namespace sim {

std::uint16_t Crc16(const std::uint8_t* data, std::size_t n)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

std::uint8_t Sum8(const std::uint8_t* data, std::size_t n)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum = static_cast<std::uint8_t>(sum + data[i]);
    return sum;
}

} // namespace sim
