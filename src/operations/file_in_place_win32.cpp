/*
 * Windows form of OverwriteInPlace: "r+b" opens only an existing file and keeps its content, so a
 * longer old content survives the write until the final _chsize_s cuts it to size.
 */
#include "operations/file_in_place.h"

#include <cerrno>
#include <cstdio>

#include <io.h>

namespace tarvel::detail {

int OverwriteInPlace(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size, bool regular)
{
    std::FILE* f = _wfopen(path.c_str(), L"r+b");
    if (!f)
        return errno ? errno : EACCES;
    int r = 0;
    // Room for every byte before one is changed.
    long long const length = regular ? _filelengthi64(_fileno(f)) : 0;
    // A file is grown only when it is shorter: writing 100 bytes over 40 grows it to 100, while
    // over 300 it stays at 300 until the cut.
    if (regular && static_cast<long long>(size) > length && _chsize_s(_fileno(f), static_cast<long long>(size)) != 0)
        r = errno ? errno : ENOSPC;
    if (r == 0 && size > 0 && std::fwrite(data, 1, size, f) != size)
        r = errno ? errno : EIO;
    if (r == 0 && std::fflush(f) != 0)
        r = errno ? errno : EIO;
    if (r == 0 && regular && (_chsize_s(_fileno(f), static_cast<long long>(size)) != 0 || _commit(_fileno(f)) != 0))
        r = errno ? errno : EIO;
    if (std::fclose(f) != 0 && r == 0)
        r = errno ? errno : EIO;
    return r;
}

} // namespace tarvel::detail
