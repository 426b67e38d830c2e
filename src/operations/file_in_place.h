// Writing over an existing file where it stands, for the targets that a
// rename would break: a FIFO or a device (the rename would put a plain file
// in its place) and a regular file with more than one hard link (the other
// names would keep the old content). One file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tarvel::detail {

// Opens the existing path for writing without creating or truncating it and
// writes the size bytes from the start. A regular file is first given room
// for all of them (so a full disk fails before a byte is changed), then cut
// to exactly size bytes and flushed to the disk. A FIFO that no process
// reads fails at once instead of waiting for a reader. 0 on success, else
// the system's error number.
int OverwriteInPlace(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size, bool regular);

} // namespace tarvel::detail
