// The data lines of a serial trace file (platform/serial_trace.h), read back
// from their hex: one burst a line, its direction, time and bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct TraceBurst {
    bool tx;                 // sent by the program that wrote the trace
    std::uint64_t ms;        // when its first byte passed, from the port's open
    std::vector<std::uint8_t> bytes;
};

inline std::vector<TraceBurst> TraceDataLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<TraceBurst> bursts;
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 32 || line[0] == '#')
            continue;
        std::string const kind = line.substr(16, 2);
        if (kind != "TX" && kind != "RX")
            continue;
        double seconds = 0;
        std::istringstream(line.substr(0, 16)) >> seconds;
        std::istringstream fields(line.substr(26));
        std::size_t count = 0;
        fields >> count;
        TraceBurst b{kind == "TX", static_cast<std::uint64_t>(seconds * 1000.0 + 0.5), {}};
        for (std::size_t i = 0; i < count; ++i) {
            unsigned byte = 0;
            fields >> std::hex >> byte;
            b.bytes.push_back(static_cast<std::uint8_t>(byte));
        }
        EXPECT_TRUE(fields) << "short line: " << line;
        bursts.push_back(std::move(b));
    }
    return bursts;
}

} // namespace testsupport
