// The files the kill test saves: generation gen of an EEPROM image (its first
// four bytes hold gen) or of a calibration report (its length and text
// depend on gen), and how a file is recognised as one whole generation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace generations {

using ByteVec = std::vector<std::uint8_t>;

inline ByteVec Content(bool report, std::uint32_t gen)
{
    if (report) {
        std::string text = "CAL " + std::to_string(gen) + "\r\n";
        for (std::uint32_t i = 0; i < 100 + gen % 50; ++i)
            text += "value " + std::to_string(i) + " = " + std::to_string((gen * 31 + i) % 1000) + "\r\n";
        return ByteVec(text.begin(), text.end());
    }
    ByteVec image(8192);
    std::uint32_t seed = gen;
    for (auto& b : image) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    std::memcpy(image.data(), &gen, sizeof gen);
    return image;
}

// The generation file holds when it is one whole generation, else -1.
inline long WholeGeneration(bool report, const ByteVec& file)
{
    std::uint32_t gen = 0;
    if (report) {
        std::string const text(file.begin(), file.end());
        unsigned long g = 0;
        if (std::sscanf(text.c_str(), "CAL %lu", &g) != 1)
            return -1;
        gen = static_cast<std::uint32_t>(g);
    } else {
        if (file.size() < sizeof gen)
            return -1;
        std::memcpy(&gen, file.data(), sizeof gen);
    }
    return file == Content(report, gen) ? static_cast<long>(gen) : -1;
}

} // namespace generations
