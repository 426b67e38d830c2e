/*
 * Receives one YMODEM batch and keeps no clock of its own. OnBytes assembles frames byte by byte,
 * OnTime handles the frame timeout and the start repeats, and NextEventMs tells the owner when
 * OnTime next matters. Answers go into m_out through Emit, and the owner collects them with
 * TakeOutput. The state moves from WaitHeader through WaitData and WaitClose to Done, and Cancel
 * moves it to Cancelled from any of these. With 'G' (streaming), data blocks get no answer, and a
 * bad frame cancels the batch instead of drawing a NAK.
 */
#include "sim/ymodem_receiver.h"

#include "sim/checks.h"

#include <algorithm>

namespace sim {

using namespace tarvel::control;

void YmodemReceiver::Start(std::uint64_t nowMs)
{
    m_state = State::WaitHeader;
    m_frame.clear();
    m_file = File{};
    m_expected = 1;
    m_dataBlocks = 0;
    Emit(static_cast<std::uint8_t>(m_options.startChar));
    // The next start character is due startIntervalMs later, 1000 ms with the defaults.
    m_nextStartMs = nowMs + m_options.startIntervalMs;
}

std::size_t YmodemReceiver::FrameLength(std::uint8_t first) const
{
    // The 3 is the SOH/STX byte, the number and its complement, since m_frame keeps the leading
    // byte. An STX frame with CRC is 3 + 1024 + 2 = 1029 bytes.
    return 3 + (first == STX ? 1024u : 128u) + (UsesCrc() ? 2u : 1u);
}

void YmodemReceiver::OnBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs)
{
    for (std::size_t i = 0; i < n; ++i) {
        // The state is checked for each byte, so bytes that follow the one that ended the batch
        // are ignored.
        if (m_state == State::Idle || m_state == State::Done)
            return;
        std::uint8_t const b = data[i];
        if (m_frame.empty()) {
            if (b == SOH || b == STX) {
                m_frame.push_back(b);
                m_frameStartMs = nowMs;
            } else if (b == EOT && m_state == State::Cancelled) {
                Emit(CAN);
                Emit(CAN);
            } else if (b == EOT && m_state == State::WaitData) {
                OnEot();
            } else if (b == EOT && m_state == State::WaitClose) {
                // Our answer to the first EOT went missing: answer again.
                Emit(ACK);
                Emit(static_cast<std::uint8_t>(m_options.startChar));
            }
            // Anything else between frames is line noise and is dropped.
            continue;
        }
        m_frame.push_back(b);
        // The frame's length is chosen from its first byte, and the frame is handled as soon as
        // that length is reached.
        if (m_frame.size() == FrameLength(m_frame[0])) {
            OnFrame(nowMs);
            m_frame.clear();
        }
    }
}

void YmodemReceiver::OnFrame(std::uint64_t nowMs)
{
    std::size_t const n = m_frame[0] == STX ? 1024 : 128;
    std::uint8_t const number = m_frame[1];
    const std::uint8_t* payload = m_frame.data() + 3;
    bool good = static_cast<std::uint8_t>(number ^ m_frame[2]) == 0xFF;
    if (UsesCrc()) {
        // The CRC is read high byte first from the two bytes after the payload.
        std::uint16_t const got = static_cast<std::uint16_t>((payload[n] << 8) | payload[n + 1]);
        good = good && got == Crc16(payload, n);
    } else {
        good = good && Sum8(payload, n) == payload[n];
    }
    // A cancelled receiver answers every frame with CAN CAN, damaged frames included, so it
    // ignores the result of the check.
    if (m_state == State::Cancelled) {
        // Whatever still comes after a cancel is answered with CAN CAN.
        Emit(CAN);
        Emit(CAN);
        return;
    }
    if (!good) {
        if (Streaming())
            Cancel(); // a streaming receiver cannot ask for a block again
        else
            Emit(NAK);
        return;
    }

    switch (m_state) {
    case State::WaitHeader:
        if (number != 0)
            return Cancel();
        return OnHeader(payload, nowMs);
    case State::WaitData:
        // Once data has been taken, number 0 is judged against m_expected instead, which is 0
        // after 255 data blocks, so the 256th block is taken as data.
        if (number == 0 && m_dataBlocks == 0) {
            // Block 0 again: our answer was lost or arrived late.
            if (!Streaming() || m_options.ackHeaderWhenStreaming)
                Emit(ACK);
            Emit(static_cast<std::uint8_t>(m_options.startChar));
        } else if (number == m_expected) {
            OnData(number, payload, n);
        } else if (number == static_cast<std::uint8_t>(m_expected - 1)) {
            if (!Streaming())
                Emit(ACK); // a repeated block is taken once
        } else {
            Cancel();
        }
        return;
    case State::WaitClose:
        // The closing block 0 has an empty name, so its first payload byte is 0.
        if (number == 0 && payload[0] == 0) {
            Emit(ACK);
            m_state = State::Done;
        } else {
            Cancel(); // this board takes one file per batch
        }
        return;
    default:
        return;
    }
}

void YmodemReceiver::OnHeader(const std::uint8_t* payload, std::uint64_t nowMs)
{
    m_nextStartMs = UINT64_MAX;
    if (payload[0] == 0) {
        // An empty batch.
        Emit(ACK);
        m_state = State::Done;
        return;
    }
    std::size_t i = 0;
    // The name runs up to its NUL and is read only from the first 128 bytes, even when block 0 is
    // a 1024-byte frame.
    while (i < 128 && payload[i] != 0)
        m_file.name.push_back(static_cast<char>(payload[i++]));
    ++i;
    // After skipping the NUL, the size is read as decimal digits up to the first byte that is not
    // a digit: "1200" builds 1, 12, 120 and then 1200.
    while (i < 128 && payload[i] >= '0' && payload[i] <= '9') {
        m_file.size = m_file.size * 10 + (payload[i++] - '0');
        m_file.hasSize = true;
    }
    // A streaming receiver answers no block, block 0 included: it only asks
    // for the data with 'G'.
    if (!Streaming() || m_options.ackHeaderWhenStreaming)
        Emit(ACK);
    Emit(static_cast<std::uint8_t>(m_options.startChar));
    m_state = State::WaitData;
    m_expected = 1;
}

void YmodemReceiver::OnData(std::uint8_t number, const std::uint8_t* payload, std::size_t n)
{
    ++m_dataBlocks;
    // The block is counted before the check, so cancelAtBlock 1 cancels at the first data block
    // without storing it.
    if (m_options.cancelAtBlock != 0 && m_dataBlocks == m_options.cancelAtBlock)
        return Cancel();
    m_file.data.insert(m_file.data.end(), payload, payload + n);
    ++m_expected;
    if (!Streaming())
        Emit(ACK);
}

void YmodemReceiver::OnEot()
{
    // This cuts away the fill of the last block: a size of 1200 after ten 128-byte blocks (1280
    // bytes) keeps 1200. Data shorter than the size is not padded.
    if (m_file.hasSize && m_file.data.size() > m_file.size)
        m_file.data.resize(static_cast<std::size_t>(m_file.size));
    Emit(ACK);
    Emit(static_cast<std::uint8_t>(m_options.startChar));
    m_state = State::WaitClose;
}

void YmodemReceiver::Cancel()
{
    Emit(CAN);
    Emit(CAN);
    m_state = State::Cancelled;
    m_nextStartMs = UINT64_MAX;
}

void YmodemReceiver::OnTime(std::uint64_t nowMs)
{
    // The timeout runs from the frame's first byte: with 1000 ms, a frame begun at 5000 ms and
    // still incomplete at 6000 ms is dropped.
    if (!m_frame.empty() && nowMs >= m_frameStartMs + m_options.frameTimeoutMs) {
        m_frame.clear();
        // Only answered-block mode sends NAK for a dropped data frame; in every other state the
        // frame is dropped without an answer.
        if (m_state == State::WaitData && !Streaming())
            Emit(NAK);
    }
    // No start character goes out while a frame is arriving.
    if (m_state == State::WaitHeader && m_frame.empty() && nowMs >= m_nextStartMs) {
        Emit(static_cast<std::uint8_t>(m_options.startChar));
        m_nextStartMs = nowMs + m_options.startIntervalMs;
    }
}

std::uint64_t YmodemReceiver::NextEventMs() const
{
    std::uint64_t next = UINT64_MAX;
    // The result is the earlier of the two deadlines, or UINT64_MAX when neither applies.
    if (!m_frame.empty())
        next = m_frameStartMs + m_options.frameTimeoutMs;
    if (m_state == State::WaitHeader)
        next = std::min(next, m_nextStartMs);
    return next;
}

void YmodemReceiver::TakeOutput(std::vector<std::uint8_t>& out)
{
    out.insert(out.end(), m_out.begin(), m_out.end());
    m_out.clear();
}

} // namespace sim
