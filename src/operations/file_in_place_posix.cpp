#include "operations/file_in_place.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tarvel::detail {
namespace {

int WriteAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        ssize_t const n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Room for size bytes before anything is overwritten. A file system that
// cannot reserve space is written without the reservation.
int Reserve(int fd, std::size_t size)
{
    if (size == 0)
        return 0;
    int const r = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    return r == EOPNOTSUPP || r == EINVAL ? 0 : r;
}

int Overwrite(int fd, const std::uint8_t* data, std::size_t size, bool regular)
{
    if (regular) {
        if (int const r = Reserve(fd, size))
            return r;
    } else {
        // Blocking from here on: a reader that takes its time is waited for.
        int const flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
            return errno;
    }
    if (int const r = WriteAll(fd, data, size))
        return r;
    if (regular && (::ftruncate(fd, static_cast<off_t>(size)) < 0 || ::fsync(fd) < 0))
        return errno;
    return 0;
}

} // namespace

int OverwriteInPlace(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size, bool regular)
{
    // Non-blocking open: a FIFO without a reader fails (ENXIO) rather than
    // holding the window until someone reads it; a serial device does not
    // wait for its carrier.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (regular ? 0 : O_NONBLOCK));
    if (fd < 0)
        return errno;
    int r = Overwrite(fd, data, size, regular);
    if (::close(fd) < 0 && r == 0)
        r = errno;
    return r;
}

} // namespace tarvel::detail
