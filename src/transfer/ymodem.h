// The YMODEM batch sender: hands one file per batch to a receiver (block 0
// with name and size, 128- and 1024-byte data blocks with a CRC-16 or an
// 8-bit sum as the receiver asks, EOT, and the empty block 0 that ends the
// batch). It talks through an injected port and reports progress through a
// callback; its state lives in members with the names the dialog uses.
#pragma once

#include "serial/byte_port.h"
#include "transfer/control_bytes.h"
#include "transfer/instream.h"

#include <cstdint>
#include <functional>

namespace tarvel {

namespace ymodem {
using namespace control;

constexpr int HEADER_SIZE = 128;
constexpr int CHUNK_SIZE = 1024;
constexpr int MAX_FRAME = 3 + 1024 + 2;
// Transmissions of one block (or EOT) before the sender gives up.
constexpr int MAX_TRANSMISSIONS = 10;
// After a NAK or another wrong answer the sender discards the receiver's bytes
// until the line has been quiet this long, then sends the block again.
constexpr std::uint32_t PURGE_QUIET_MS = 500;
// Longest that purge and the drain before the start wait listen to a line
// that does not go quiet: a receiver that NAKs every few seconds, noise, or
// a device that streams text. A board's boot messages end within a second.
constexpr std::uint32_t DRAIN_LIMIT_MS = 5000;
} // namespace ymodem

// Results. The port's own failures come through unchanged: SERIAL_WRITE_FAILED
// (-104) and SERIAL_READ_FAILED (-105).
constexpr int YMODEM_TIMEOUT = -200;          // no byte / nothing written in time, or no start
constexpr int YMODEM_NOT_TAKEN = -201;        // a block (or EOT) sent 10 times without being taken
constexpr int YMODEM_STREAM_FAILED = -300;    // the input stream failed
constexpr int YMODEM_BAD_START = -301;        // after block 0 or EOT: not the start character
constexpr int YMODEM_CANCELLED = -302;        // two CAN in a row from the receiver
constexpr int YMODEM_HEADER_TOO_LONG = -303;  // name and size do not fit into block 0

class YmodemSender {
public:
    // Called with the bytes taken from the stream so far (0 is reported by
    // the caller before a batch); runs on the sending thread.
    using Progress = std::function<void(std::uint64_t bytesSent)>;

    // port: the line to the receiver, used alone by this sender while a batch
    // runs. ignoreNak: read while waiting for the receiver's start; when it is
    // 1 a NAK does not start a batch. Both must outlive the sender.
    YmodemSender(BytePort& port, const std::uint8_t& ignoreNak, Progress progress = {});

    void SetProgress(Progress progress) { m_progress = std::move(progress); }

    // One batch with one file: waits for the receiver's start, sends block 0
    // with name (lower-cased, '\' as '/') and size, the stream's data, EOT and
    // the closing empty block 0. 0 or a negative result; nothing is sent on a
    // failure (no CAN).
    int YmodemSendBatch(const char* name, std::uint64_t size, InStream& stream);

    // Builds block 0 into 128 bytes: the converted name, 0x00, the size in
    // decimal, zeros. YMODEM_HEADER_TOO_LONG unless at least the last two bytes
    // stay zero (name + 1 + digits <= 126).
    static int YmodemBuildHeader(std::uint8_t* buffer, const char* name, std::uint64_t size);

    // Discards what is pending, then reads up to budgetMs / 10 times for 'C',
    // 'G' or NAK and sets m_startChar, m_useCrc and m_waitForAck from it.
    // 0, YMODEM_TIMEOUT (also when the line did not go quiet within
    // DRAIN_LIMIT_MS: LineNeverQuiet() tells), or a port failure.
    int YmodemWaitStart(std::uint32_t budgetMs);

    // Sends the stream's data from block 1 on, in chunks of 1024 bytes,
    // reporting progress after each chunk and after EOT. 0 or a negative result.
    int YmodemSendStream(InStream& stream);

    // Sends len bytes as blocks (len 0: EOT once). 0 or a negative result.
    int YmodemSendData(const std::uint8_t* data, std::uint32_t len);

    // Sends one block holding up to 1024 (m_allow1K, len >= 1024) or 128 bytes
    // of data, or EOT when len is 0, and waits for it to be taken. Returns the
    // number of the caller's bytes in the block (0 for EOT) or a negative result.
    int YmodemSendBlock(const std::uint8_t* data, std::uint32_t len);

    // Classifies a value from YmodemReadByte: 1 ACK, 0 anything else, -302 on a
    // second CAN in a row, the value itself if negative.
    int YmodemCheckAnswer(int value);

    // One byte from the port within budgetMs (0: one attempt): the byte,
    // YMODEM_TIMEOUT, or the port's failure.
    int YmodemReadByte(std::uint32_t budgetMs);
    // A byte that has already arrived, without waiting: the byte,
    // YMODEM_TIMEOUT when none is there, or the port's failure.
    int YmodemReadPending();

    // True when the last batch ended because the line before the start never
    // went quiet (the result was then YMODEM_TIMEOUT).
    bool LineNeverQuiet() const { return m_lineNeverQuiet; }

    // CRC-16/XMODEM, computed bit by bit in the augmented form.
    static std::uint16_t YmodemCrc16(const std::uint8_t* data, std::uint32_t len);
    // Sum of the bytes modulo 256.
    static std::uint8_t YmodemSum8(const std::uint8_t* data, std::uint32_t len);

    // ---- state, as the dialog knows it
    std::uint32_t m_blockNumber = 0; // next block; only the low 8 bits go on the wire
    std::uint8_t m_useCrc = 0;       // 1: blocks end with a CRC-16, 0: with an 8-bit sum
    std::uint8_t m_waitForAck = 0;   // 0: streaming, no answer awaited after a block
    std::uint8_t m_allow1K = 0;      // 1: 1024-byte blocks may be used
    std::uint8_t m_startChar = 0;    // 'C', 'G' or NAK: how the receiver started
    std::int32_t m_canCount = 0;     // CAN answers since the last other byte

private:
    // Builds the frame for up to len bytes; returns the payload count p and
    // sets frameLen (1 for EOT).
    std::uint32_t BuildFrame(std::uint8_t* frame, std::uint32_t& frameLen, const std::uint8_t* data,
                             std::uint32_t len) const;
    // Writes the whole frame, reading an answer between partial writes.
    // 1 written, 0 the receiver asked for a resend, or a negative result.
    int WriteFrame(const std::uint8_t* frame, std::uint32_t frameLen);
    // Discards bytes until none has come for PURGE_QUIET_MS, for at most
    // DRAIN_LIMIT_MS. 0, YMODEM_CANCELLED when a CAN CAN came meanwhile, or
    // the port's failure.
    int Purge();
    // The receiver's start character again, after block 0 or EOT: taken by the
    // read that followed that block, or read now within 11 s. 0,
    // YMODEM_BAD_START, YMODEM_TIMEOUT or the port's failure.
    int AwaitStartAgain();

    BytePort& m_port;
    const std::uint8_t& m_ignoreNak;
    Progress m_progress;
    // The read after the last block 0 or EOT took the receiver's start character.
    bool m_startTaken = false;
    bool m_lineNeverQuiet = false;
};

} // namespace tarvel
