// File helpers of the simulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Reads a whole file; throws UsageError naming the file and the system's reason.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);
// Writes bytes to path whole or not at all: a temporary file beside it is
// written, flushed and renamed into place, so a reader that waits for the
// file never sees part of it. Returns false (leaving any old file) on failure;
// error then holds the reason.
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error = nullptr);

} // namespace sim
