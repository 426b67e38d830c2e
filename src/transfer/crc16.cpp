#include "transfer/crc16.h"

#include <array>

namespace tarvel {

namespace {

// table[i] is the CRC register after shifting the byte i through an all-zero
// register, so one byte costs one look-up instead of eight shifts.
constexpr std::array<std::uint16_t, 256> MakeTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned reg = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x8000u) ? ((reg << 1) ^ 0x1021u) : (reg << 1);
        table[i] = static_cast<std::uint16_t>(reg);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();

} // namespace

std::uint16_t Crc16Xmodem(const std::uint8_t* data, std::size_t length)
{
    unsigned crc = 0;
    for (std::size_t i = 0; i < length; ++i)
        crc = ((crc << 8) ^ kTable[((crc >> 8) ^ data[i]) & 0xFFu]) & 0xFFFFu;
    return static_cast<std::uint16_t>(crc);
}

} // namespace tarvel
