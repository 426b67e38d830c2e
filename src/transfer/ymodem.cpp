/*
 * Sends one file as a YMODEM batch. YmodemSendBatch builds the block-0 header from the lowercased
 * name and decimal size, waits for the receiver's start character, sends the header, and waits for
 * the start again. It then streams the data in blocks, ends them with EOT, and closes the batch
 * with an all-zero header. YmodemWaitStart picks the mode and stores it in members that BuildFrame
 * and YmodemSendBlock read: 'G' gives unanswered CRC blocks, 'C' answered CRC blocks, NAK 8-bit
 * sums. m_canCount carries consecutive CANs across reads, and m_startTaken hands a start character
 * seen early to the next AwaitStartAgain.
 */
#include "transfer/ymodem.h"

#include "platform/deadline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarvel {

using namespace ymodem;

YmodemSender::YmodemSender(BytePort& port, const std::uint8_t& ignoreNak, Progress progress)
    : m_port(port), m_ignoreNak(ignoreNak), m_progress(std::move(progress))
{
}

// ---------------------------------------------------------------- checks

std::uint16_t YmodemSender::YmodemCrc16(const std::uint8_t* data, std::uint32_t len)
{
    std::uint32_t reg = 0;
    // Shifts each data bit, high bit first, into the low end of the register and XORs 0x1021
    // whenever a one falls out of the top.
    auto shiftIn = [&reg](std::uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            bool const out = (reg & 0x8000u) != 0;
            reg = ((reg << 1) | ((byte >> bit) & 1u)) & 0xFFFFu;
            if (out)
                reg ^= 0x1021u;
        }
    };
    for (std::uint32_t i = 0; i < len; ++i)
        shiftIn(data[i]);
    // Augmentation: two zero bytes push the last data bits through the register.
    shiftIn(0);
    shiftIn(0);
    return static_cast<std::uint16_t>(reg);
}

std::uint8_t YmodemSender::YmodemSum8(const std::uint8_t* data, std::uint32_t len)
{
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < len; ++i)
        sum += data[i];
    // Only the low 8 bits count: bytes 0xFF and 0x02 sum to 0x101 and give 0x01.
    return static_cast<std::uint8_t>(sum);
}

// ---------------------------------------------------------------- answers

int YmodemSender::YmodemReadByte(std::uint32_t budgetMs)
{
    std::uint8_t byte = 0;
    int const r = m_port.ReadBuffer(&byte, 1, budgetMs);
    if (r > 0)
        return byte;
    // A byte comes back as 0..255, so every negative result is either YMODEM_TIMEOUT (nothing
    // within the budget) or the port's own error code.
    return r == 0 ? YMODEM_TIMEOUT : r;
}

int YmodemSender::YmodemReadPending()
{
    std::uint8_t byte = 0;
    int const r = m_port.ReadByteWithin(0, &byte);
    if (r > 0)
        return byte;
    return r == 0 ? YMODEM_TIMEOUT : r;
}

int YmodemSender::YmodemCheckAnswer(int value)
{
    if (value < 0)
        return value;
    // A first CAN only asks for a resend (0) and is remembered; a second in a row cancels.
    // Negative values return before this, so a time-out between two CANs does not break the pair.
    if (value == CAN) {
        if (m_canCount == 0) {
            m_canCount = 1;
            return 0;
        }
        ++m_canCount;
        return YMODEM_CANCELLED;
    }
    m_canCount = 0;
    return value == ACK ? 1 : 0;
}

int YmodemSender::YmodemWaitStart(std::uint32_t budgetMs)
{
    // Discards whatever is already queued so a stale start character is not taken as the start. A
    // line that never falls quiet within DRAIN_LIMIT_MS is marked in m_lineNeverQuiet and ends
    // with a time-out.
    plat::Deadline const drainLimit(DRAIN_LIMIT_MS);
    for (;;) {
        int const v = YmodemReadByte(0);
        if (v == YMODEM_TIMEOUT)
            break;
        if (v < 0)
            return v;
        if (drainLimit.Expired()) {
            m_lineNeverQuiet = true;
            return YMODEM_TIMEOUT;
        }
    }
    m_canCount = 0;
    auto const started = [this](std::uint8_t startChar, std::uint8_t useCrc, std::uint8_t waitForAck) {
        m_startChar = startChar;
        m_useCrc = useCrc;
        m_waitForAck = waitForAck;
        return 0;
    };
    for (;;) {
        int const v = YmodemReadByte(10);
        // False only when NAK is to be ignored and this byte is a NAK.
        bool const nakStarts = !(m_ignoreNak != 0 && v == NAK);
        if (v == START_STREAMING)
            return started(START_STREAMING, 1, 0);
        if (v == START_CRC)
            return started(START_CRC, 1, 1);
        if (v == NAK && nakStarts)
            return started(NAK, 0, 1);
        if (v < 0 && v != YMODEM_TIMEOUT)
            return v;
        // A time-out and a byte that starts nothing use up a read alike.
        if (budgetMs <= 10)
            return YMODEM_TIMEOUT;
        // The budget is spent in 10 ms reads, a stray byte using up a step as early as a time-out:
        // a budget of 100 allows reads at 100, 90, ... 10, ten in all.
        budgetMs -= 10;
    }
}

// ---------------------------------------------------------------- blocks

std::uint32_t YmodemSender::BuildFrame(std::uint8_t* frame, std::uint32_t& frameLen, const std::uint8_t* data,
                                       std::uint32_t len) const
{
    // 1K blocks are used only while at least 1024 bytes remain: 1500 bytes go as 1024 (STX), then
    // 128, 128, 128 and 92 padded with 36 SUB (SOH).
    std::uint32_t const n = (m_allow1K == 1 && len >= 1024) ? 1024 : 128;
    std::uint32_t const p = std::min(len, n);
    // No payload means the data has ended: the frame is a bare EOT and the block number is not
    // used.
    if (p == 0) {
        frame[0] = EOT;
        frameLen = 1;
        return 0;
    }
    // Only the low 8 bits go on the wire, so block 256 is numbered 0.
    std::uint8_t const number = static_cast<std::uint8_t>(m_blockNumber & 0xFFu);
    frame[0] = n == 1024 ? STX : SOH;
    frame[1] = number;
    frame[2] = static_cast<std::uint8_t>(~number);
    std::uint8_t* const payload = frame + 3;
    std::memcpy(payload, data, p);
    std::memset(payload + p, SUB, n - p);
    if (m_useCrc) {
        std::uint16_t const crc = YmodemCrc16(payload, n);
        payload[n] = static_cast<std::uint8_t>(crc >> 8);
        payload[n + 1] = static_cast<std::uint8_t>(crc & 0xFFu);
        // 1029 or 133 bytes with a CRC, 1028 or 132 with a sum.
        frameLen = 3 + n + 2;
    } else {
        payload[n] = YmodemSum8(payload, n);
        frameLen = 3 + n + 1;
    }
    return p;
}

// Returns 1 when the whole frame went out, 0 when the receiver objected part-way (the caller
// purges and resends), or a negative code.
int YmodemSender::WriteFrame(const std::uint8_t* frame, std::uint32_t frameLen)
{
    std::uint32_t written = 0;
    for (;;) {
        int const w = m_port.WriteBuffer(frame + written, frameLen - written, 1000);
        if (w < 0)
            return w;
        // A write that accepts nothing within 1000 ms ends the frame with a time-out.
        if (w == 0)
            return YMODEM_TIMEOUT;
        written += static_cast<std::uint32_t>(w);
        if (written >= frameLen)
            return 1;
        // The driver took part of the frame: see whether the receiver objects
        // before handing it the rest.
        int const v = YmodemCheckAnswer(YmodemReadByte(10));
        if (v == 0)
            return 0;
        if (v < 0 && v != YMODEM_TIMEOUT)
            return v;
    }
}

int YmodemSender::Purge()
{
    plat::Deadline const limit(DRAIN_LIMIT_MS);
    for (;;) {
        std::uint8_t b = 0;
        int const r = m_port.ReadByteWithin(PURGE_QUIET_MS, &b);
        // Returns 0 once the line stays quiet for PURGE_QUIET_MS, or the port's error code.
        if (r <= 0)
            return r;
        // Two CANs in a row, even across the block's answer and the purge, still cancel.
        if (YmodemCheckAnswer(b) == YMODEM_CANCELLED)
            return YMODEM_CANCELLED;
        if (limit.Expired())
            return 0; // resend anyway; the transmission cap ends a hopeless block
    }
}

int YmodemSender::AwaitStartAgain()
{
    if (m_startTaken) {
        m_startTaken = false;
        return 0;
    }
    // Waits up to 11 s for the receiver to ask for the next part of the batch.
    int r = YmodemReadByte(11000);
    // Some streaming receivers acknowledge block 0 before they send 'G' again.
    if (r == ACK && m_waitForAck == 0)
        r = YmodemReadByte(11000);
    if (r < 0)
        return r;
    // Any other byte, such as a NAK after a 'C' start, is YMODEM_BAD_START.
    return r == m_startChar ? 0 : YMODEM_BAD_START;
}

int YmodemSender::YmodemSendBlock(const std::uint8_t* data, std::uint32_t len)
{
    std::uint8_t frame[MAX_FRAME];
    std::uint32_t frameLen = 0;
    int transmissionsLeft = MAX_TRANSMISSIONS;
    bool rebuild = true;
    std::uint32_t p = 0;
    bool wait = m_waitForAck != 0;
    for (;;) {
        if (rebuild) {
            p = BuildFrame(frame, frameLen, data, len);
            // EOT is always answered, also when streaming.
            if (p == 0)
                wait = true;
            rebuild = false;
        }
        // Checked before every transmission, including the one after a switch to CRC.
        if (transmissionsLeft == 0)
            return YMODEM_NOT_TAKEN;
        --transmissionsLeft;

        int const w = WriteFrame(frame, frameLen);
        if (w < 0)
            return w;
        if (w == 1) {
            if (!wait) {
                // A streaming receiver sends nothing between blocks unless it
                // cancels, or asks for the data with its start character after
                // block 0: take only what has already come.
                int const a = YmodemReadPending();
                // A streaming receiver's start character after block 0 is recorded, so
                // AwaitStartAgain does not wait for a byte already consumed.
                if (a == m_startChar && m_blockNumber == 0)
                    m_startTaken = true;
                int const v = YmodemCheckAnswer(a);
                if (v < 0 && v != YMODEM_TIMEOUT)
                    return v;
                break;
            }
            int a = YmodemReadByte(1000);
            if (p == 0) {
                // Whatever answers EOT counts as its acknowledgement; a receiver
                // that skips the ACK and asks for the closing block at once has
                // sent its start character already. (A NAK there is the classic
                // request for a second EOT, not a start.)
                if (a == m_startChar && m_startChar != NAK)
                    m_startTaken = true;
                a = ACK;
            }
            int const v = YmodemCheckAnswer(a);
            // Cancellation ends the block here, and so does a time-out after the 1000 ms wait for
            // an answer, unlike the streaming branch.
            if (v < 0)
                return v;
            // Anything else (NAK, a first CAN, another byte) falls through to Purge and a resend.
            if (v == 1)
                break;
            if (a == START_CRC && m_useCrc == 0) {
                // The receiver wants CRC blocks after all: the same data again
                // as a CRC block, on the same transmission count.
                m_useCrc = 1;
                rebuild = true;
                continue;
            }
        }
        if (int const r = Purge(); r < 0)
            return r;
    }
    // The number advances only after a block is taken, EOT included.
    ++m_blockNumber;
    // Payload bytes consumed, 0 for EOT, so YmodemSendData can step through the chunk.
    return static_cast<int>(p);
}

int YmodemSender::YmodemSendData(const std::uint8_t* data, std::uint32_t len)
{
    // An empty chunk is the end of the stream: a single EOT block.
    if (len == 0) {
        int const r = YmodemSendBlock(data, 0);
        return r < 0 ? r : 0;
    }
    std::uint32_t done = 0;
    while (done < len) {
        int const r = YmodemSendBlock(data + done, len - done);
        if (r < 0)
            return r;
        done += static_cast<std::uint32_t>(r);
    }
    return 0;
}

// ---------------------------------------------------------------- batch

int YmodemSender::YmodemSendStream(InStream& stream)
{
    std::uint8_t chunk[CHUNK_SIZE];
    // Data blocks are numbered from 1; the header was block 0.
    m_blockNumber = 1;
    std::uint64_t total = 0;
    for (;;) {
        int const n = stream.Read(chunk, CHUNK_SIZE);
        if (n < 0)
            return YMODEM_STREAM_FAILED;
        int const r = YmodemSendData(chunk, static_cast<std::uint32_t>(n));
        // The total is reported even when the send of this chunk failed.
        total += static_cast<std::uint64_t>(n);
        if (m_progress)
            m_progress(total);
        if (r < 0)
            return r;
        // A zero-byte read sent EOT above, and its acknowledgement ended the data.
        if (n == 0)
            return 0;
    }
}

int YmodemSender::YmodemBuildHeader(std::uint8_t* buffer, const char* name, std::uint64_t size)
{
    std::memset(buffer, 0, HEADER_SIZE);
    // Name, its terminator and the digits must leave bytes 126 and 127 zero.
    constexpr std::size_t limit = HEADER_SIZE - 2;
    std::size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        // With HEADER_SIZE - 2 as the limit, a name that long fails before its terminator is
        // counted.
        if (i >= limit)
            return YMODEM_HEADER_TOO_LONG;
        char c = name[i];
        // ASCII capitals become lowercase and backslashes become slashes; other bytes pass
        // unchanged.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == '\\')
            c = '/';
        buffer[i] = static_cast<std::uint8_t>(c);
    }
    char digits[24];
    int const count = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(size));
    // For example, "a.bin" (i = 5) and size 1500 (4 digits) take 5 + 1 + 4 = 10 bytes: the
    // terminator at byte 5, the digits at 6..9. On failure the partly copied name is cleared
    // again.
    if (i + 1 + static_cast<std::size_t>(count) > limit) {
        std::memset(buffer, 0, HEADER_SIZE);
        return YMODEM_HEADER_TOO_LONG;
    }
    std::memcpy(buffer + i + 1, digits, static_cast<std::size_t>(count));
    return 0;
}

int YmodemSender::YmodemSendBatch(const char* name, std::uint64_t size, InStream& stream)
{
    // Per-batch state is reset, so one sender can send several batches.
    m_allow1K = 1;
    m_startTaken = false;
    m_lineNeverQuiet = false;
    std::uint8_t header[HEADER_SIZE];
    int r = YmodemBuildHeader(header, name, size);
    if (r < 0)
        return r;
    // Only 100 ms of start reads, after the input has been drained.
    if ((r = YmodemWaitStart(100)) < 0)
        return r;

    m_blockNumber = 0;
    if ((r = YmodemSendBlock(header, HEADER_SIZE)) < 0)
        return r;
    if ((r = AwaitStartAgain()) < 0)
        return r;

    if ((r = YmodemSendStream(stream)) < 0)
        return r;
    if ((r = AwaitStartAgain()) < 0)
        return r;

    // An all-zero header, shorter than 1024 bytes and so sent as an SOH block numbered 0, tells
    // the receiver the batch holds no more files.
    std::memset(header, 0, HEADER_SIZE);
    m_blockNumber = 0;
    r = YmodemSendBlock(header, HEADER_SIZE);
    return r < 0 ? r : 0;
}

} // namespace tarvel
