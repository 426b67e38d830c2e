// A YMODEM batch receiver as a reactive state machine, for the simulated
// decoder board: it asks for the batch with 'C' (CRC, answered blocks), 'G'
// (CRC, streaming) or NAK (8-bit sum), takes block 0 with name and size,
// 128- and 1024-byte data blocks, EOT and the closing empty block 0, and keeps
// the file. It sees only bytes and time; its answers go into an output queue
// that the owner drains.
#pragma once

#include "transfer/control_bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class YmodemReceiver {
public:
    struct Options {
        char startChar = 'C';               // 'C', 'G' or 0x15 (NAK)
        std::uint32_t startIntervalMs = 1000; // start character repeated until block 0 comes
        // Cancel (CAN CAN) when this data block arrives instead of taking it; 0
        // never. A cancelled receiver answers every later frame with CAN CAN.
        std::uint32_t cancelAtBlock = 0;
        // A frame not complete this long after its first byte is dropped.
        std::uint32_t frameTimeoutMs = 1000;
        // Streaming: acknowledge block 0 before asking for the data with 'G'
        // (a receiver of an older kind). Without it block 0 gets only 'G'.
        bool ackHeaderWhenStreaming = false;
    };
    enum class State { Idle, WaitHeader, WaitData, WaitClose, Done, Cancelled };

    struct File {
        std::string name;       // as it stood in block 0
        std::uint64_t size = 0; // the size field of block 0 (0 if absent)
        bool hasSize = false;
        std::vector<std::uint8_t> data; // data blocks, cut to the size when given
    };

    YmodemReceiver() = default;
    explicit YmodemReceiver(Options options) : m_options(options) {}

    // Begins the batch at nowMs: the first start character goes out at once.
    void Start(std::uint64_t nowMs);
    void OnBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs);
    void OnTime(std::uint64_t nowMs);
    std::uint64_t NextEventMs() const;
    // Moves the receiver's answers into out (appended).
    void TakeOutput(std::vector<std::uint8_t>& out);

    State GetState() const { return m_state; }
    bool Finished() const { return m_state == State::Done || m_state == State::Cancelled; }
    const File& GetFile() const { return m_file; }
    bool UsesCrc() const { return m_options.startChar != tarvel::control::NAK; }

private:
    void Emit(std::uint8_t byte) { m_out.push_back(byte); }
    void Cancel();
    void OnFrame(std::uint64_t nowMs);
    void OnHeader(const std::uint8_t* payload, std::uint64_t nowMs);
    void OnData(std::uint8_t number, const std::uint8_t* payload, std::size_t n);
    void OnEot();
    bool Streaming() const { return m_options.startChar == 'G'; }
    std::size_t FrameLength(std::uint8_t first) const;

    Options m_options;
    State m_state = State::Idle;
    std::uint64_t m_nextStartMs = UINT64_MAX;
    std::uint64_t m_frameStartMs = 0;
    std::vector<std::uint8_t> m_frame;
    std::vector<std::uint8_t> m_out;
    std::uint8_t m_expected = 1; // next data block number (low 8 bits)
    std::uint32_t m_dataBlocks = 0;
    File m_file;
};

} // namespace sim
