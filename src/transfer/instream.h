// Input streams from which the YMODEM sender takes a file's bytes: the
// boot-loader image built into the tool (InArray) and a disk file (InFile).
#pragma once

#include <cstdint>
#include <cstdio>

namespace tarvel {

// Result of Read and Open when a stream fails.
constexpr int INSTREAM_ERROR = -300;
// Result of InFile::Open for a file of 4 GiB or more: YMODEM receivers and the
// dialog's progress counters take sizes below 4 GiB only.
constexpr int INSTREAM_TOO_LARGE = -304;
// The largest file InFile::Open accepts.
constexpr std::uint64_t INFILE_MAX_SIZE = 0xFFFFFFFFull;

class InStream {
public:
    // Releases nothing: an InFile does not close its file when destroyed.
    virtual ~InStream() = default;
    // Delivers up to maxBytes bytes into buffer. Returns the count (> 0),
    // 0 at the end of the data, or INSTREAM_ERROR.
    virtual int Read(std::uint8_t* buffer, int maxBytes) = 0;
};

// Bytes held in memory (the decoder's built-in boot-loader image), from
// their start.
class InArray : public InStream {
public:
    // Delivers size bytes at data, which must outlive the stream.
    InArray(const std::uint8_t* data, std::uint32_t size);
    int Read(std::uint8_t* buffer, int maxBytes) override;

    std::uint32_t m_size;
    std::uint32_t m_pos = 0;

private:
    const std::uint8_t* m_data;
};

// A disk file, opened with Open and closed by the caller with Close. Before
// every read it writes the line "%8d bytes of %d - %3d%%\r" (bytes delivered,
// size, percentage) to its progress output and flushes it.
class InFile : public InStream {
public:
    // Progress goes to the process-wide default output (standard output
    // unless changed with SetDefaultProgressOutput).
    InFile();
    // Progress goes to out; nullptr writes no progress line.
    explicit InFile(std::FILE* out);

    // Opens path for reading ("rb") and takes its length. 0 on success;
    // INSTREAM_ERROR when it cannot be opened or measured (nothing stays
    // open); INSTREAM_TOO_LARGE for 4 GiB or more (closed again).
    int Open(const char* path);
    // Closes the file if it is open.
    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    int Read(std::uint8_t* buffer, int maxBytes) override;

    // Where InFile objects created afterwards write their progress lines;
    // nullptr silences them. The default is stdout.
    static void SetDefaultProgressOutput(std::FILE* out);

    std::FILE* m_file = nullptr;
    std::uint64_t m_size = 0;
    std::uint64_t m_pos = 0;

private:
    void WriteProgress();
    std::FILE* m_out;
};

// Percentage of done in total, rounded down, in 64 bits (exact for counts
// below 2^57 bytes); 0 when total is 0.
std::uint64_t PercentOf(std::uint64_t done, std::uint64_t total);

} // namespace tarvel
