/*
 * Implements the two input streams the YMODEM sender reads. InArray copies from a memory block by
 * moving a position forward. InFile reads a disk file with stdio and measures its length in Open,
 * so each Read can first print a progress line of bytes delivered against that size. When nothing
 * more comes, both tell the end of the data from a failure by comparing the position with the
 * size.
 */
#include "transfer/instream.h"


#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstring>

namespace tarvel {

namespace {
// Atomic, so a change and a concurrent InFile construction touch the pointer without a data race;
// only objects constructed later see a change.
std::atomic<std::FILE*> g_defaultProgressOut{stdout};
} // namespace

std::uint64_t PercentOf(std::uint64_t done, std::uint64_t total)
{
    // For example, 512 done of 2048 gives 51200 / 2048 = 25.
    return total == 0 ? 0 : done * 100 / total;
}

// ---------------------------------------------------------------- InArray

InArray::InArray(const std::uint8_t* data, std::uint32_t size) : m_size(size), m_data(data) {}

int InArray::Read(std::uint8_t* buffer, int maxBytes)
{
    // m_pos and m_size are public, so a position past the size counts as nothing left instead of
    // wrapping around.
    std::uint32_t const left = m_pos <= m_size ? m_size - m_pos : 0;
    std::uint32_t const n = maxBytes <= 0 ? 0 : std::min(static_cast<std::uint32_t>(maxBytes), left);
    if (n > 0) {
        std::memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return static_cast<int>(n);
    }
    // With nothing copied, the data has ended only when the position sits exactly at the size;
    // otherwise the read reports an error.
    return m_pos == m_size ? 0 : INSTREAM_ERROR;
}

// ---------------------------------------------------------------- InFile

InFile::InFile() : m_out(g_defaultProgressOut.load()) {}

InFile::InFile(std::FILE* out) : m_out(out) {}

void InFile::SetDefaultProgressOutput(std::FILE* out) { g_defaultProgressOut.store(out); }

namespace {
// 64-bit seek and tell: a plain long is 32 bits on Windows.
int Seek(std::FILE* f, std::int64_t offset, int origin)
{
#ifdef _WIN32
    return _fseeki64(f, offset, origin);
#else
    return fseeko(f, static_cast<off_t>(offset), origin);
#endif
}

std::int64_t Tell(std::FILE* f)
{
#ifdef _WIN32
    return _ftelli64(f);
#else
    return static_cast<std::int64_t>(ftello(f));
#endif
}
} // namespace

int InFile::Open(const char* path)
{
    Close();
    m_size = 0;
    m_pos = 0;
    m_file = std::fopen(path, "rb");
    if (!m_file)
        return INSTREAM_ERROR;
    // end stays -1 when the seek fails, so one test covers a failed seek and a failed tell.
    std::int64_t end = -1;
    if (Seek(m_file, 0, SEEK_END) == 0)
        end = Tell(m_file);
    if (end < 0 || Seek(m_file, 0, SEEK_SET) != 0) {
        Close();
        return INSTREAM_ERROR;
    }
    if (static_cast<std::uint64_t>(end) > INFILE_MAX_SIZE) {
        Close();
        return INSTREAM_TOO_LARGE;
    }
    m_size = static_cast<std::uint64_t>(end);
    return 0;
}

void InFile::Close()
{
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

void InFile::WriteProgress()
{
    if (!m_out)
        return;
    std::fprintf(m_out, "%8" PRIu64 " bytes of %" PRIu64 " - %3" PRIu64 "%%\r", m_pos, m_size,
                 PercentOf(m_pos, m_size));
    std::fflush(m_out);
}

int InFile::Read(std::uint8_t* buffer, int maxBytes)
{
    // Printed before reading, so a 1000-byte file read in 1024-byte chunks shows "0 of 1000 - 0%"
    // and then "1000 of 1000 - 100%" on the call that returns 0.
    WriteProgress();
    if (!m_file)
        return INSTREAM_ERROR;
    std::size_t const got = maxBytes > 0 ? std::fread(buffer, 1, static_cast<std::size_t>(maxBytes), m_file) : 0;
    if (got > 0) {
        m_pos += got;
        return static_cast<int>(got);
    }
    // A fread of nothing short of the measured size (a read error, or a file that shrank) is an
    // error, not the end.
    return m_pos == m_size ? 0 : INSTREAM_ERROR;
}

} // namespace tarvel
