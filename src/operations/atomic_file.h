// Writing a file the technician keeps (an EEPROM image, a calibration report)
// whole or not at all: the bytes go to a temporary file beside the target,
// which is renamed into place only once everything was written and closed.
// A failed write never destroys the previous file of that name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvel {

// Replaces (or creates) the file at path with exactly size bytes of data.
// An existing file is replaced without a question, but only if it could be
// opened for writing (a write-protected file is left alone), and it keeps its
// permission bits; a path that is a symbolic link replaces the file it points
// to. Returns true on success. On failure returns false, leaves the file at
// path as it was, removes the temporary file and, if reason is given, stores
// the system's words for what failed there, e.g.
// "create /mnt/usb/.eeprom.bin.tmp3f2a: Read-only file system".
bool WriteFileWhole(const std::string& path, const std::uint8_t* data, std::size_t size,
                    std::string* reason = nullptr);

} // namespace tarvel
