// Writing a file the technician keeps (an EEPROM image, a calibration report)
// whole or not at all: the bytes go to a temporary file beside the target,
// which is renamed into place only once everything was written and closed.
// A failed write never destroys the previous file of that name. FIFOs,
// devices and hard-linked files are written where they stand (see
// WriteFileWhole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvel {

// False, with the system's words in reason, when a file exists at path that
// may not be written (a write-protected file, a folder); true when there is
// none, and for a FIFO or device, which is not opened to find out.
bool MayReplace(const std::string& path, std::string* reason = nullptr);

// Replaces (or creates) the file at path with exactly size bytes of data.
// An existing file is replaced without a question, but only if it could be
// opened for writing (a write-protected file is left alone), and it keeps its
// permission bits; a path that is a symbolic link replaces the file it points
// to (and creates it when the link dangles), the link stays. Where a rename
// would break what is there, the bytes go into the existing file where it
// stands: a FIFO or a device (a FIFO nobody reads fails at once), and a
// regular file with more than one hard link, which keeps its links (room for
// the new content is reserved first, and a write that fails part-way puts
// the old content back). Returns true on success. On failure returns false, leaves the file at
// path as it was, removes the temporary file and, if reason is given, stores
// the system's words for what failed there, e.g.
// "create /mnt/usb/eeprom.bin: Read-only file system" (the target is named,
// never the temporary file).
bool WriteFileWhole(const std::string& path, const std::uint8_t* data, std::size_t size,
                    std::string* reason = nullptr);

// Puts the file at from in place of path, with the rules of WriteFileWhole:
// renamed when both are on one file system, else copied whole; from is gone
// afterwards on success.
bool MoveFileWhole(const std::string& from, const std::string& path, std::string* reason = nullptr);

} // namespace tarvel
