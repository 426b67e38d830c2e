/*
 * Runs the receiving side of an XMODEM transfer as a state machine on a shared Timeline. OnByte
 * feeds it bytes, and every answer is queued with SendAt. At most one timer is armed at a time,
 * because ArmTimer cancels the previous one before arming the next. Between frames, bytes go to
 * OnHeader; once m_frameSize bytes of a frame are in, OnFrameComplete checks the frame and answers
 * it. Finish cancels the timer, records the status and calls onEnd, which may call Start again.
 */
#include "sim/xmodem_receiver.h"

namespace sim {

// Cancelling the pending timer keeps the timeline from later running a lambda that holds this
// pointer.
XmodemReceiver::~XmodemReceiver() { m_tl.Cancel(m_timer); }

void XmodemReceiver::Start(const XmodemReceiverConfig& config, std::uint64_t nowMs)
{
    // Abort cancels any timer left from an earlier transfer, so it cannot fire into this one.
    Abort();
    m_cfg = config;
    m_status = Status::Receiving;
    m_phase = Phase::Asking;
    m_startsSent = 0;
    m_frame.clear();
    m_expected = 1;
    m_sequence = 1;
    m_nakDone = false;
    m_lastWasCan = false;
    m_data.clear();
    m_blocks = 0;
    m_eotAcked = false;

    if (m_cfg.sendStart) {
        SendStartSignal(nowMs, 2);
        ArmTimer(nowMs + m_cfg.startRepeatMs, &XmodemReceiver::OnStartRepeat);
    } else {
        // Without asking, it waits as long as the asking phase plus the last call would take: with
        // the defaults, 1000 × 20 + 30000 = 50000 ms. The 64-bit casts keep the product from
        // overflowing.
        ArmTimer(nowMs + std::uint64_t(m_cfg.startRepeatMs) * std::uint64_t(m_cfg.startTries) + m_cfg.lastCallMs,
                 &XmodemReceiver::OnFrameWaitOver);
    }
}

void XmodemReceiver::Abort()
{
    m_tl.Cancel(m_timer);
    m_timer = 0;
    m_status = Status::Idle;
}

void XmodemReceiver::OnByte(std::uint8_t b, std::uint64_t nowMs)
{
    if (m_status != Status::Receiving)
        return;
    if (m_phase != Phase::InFrame) {
        OnHeader(b, nowMs);
        return;
    }
    m_frame.push_back(b);
    if (m_frame.size() < m_frameSize) {
        // Every byte re-arms the timeout, so byteTimeoutMs limits the gap between bytes, not the
        // length of the whole frame.
        ArmTimer(nowMs + m_cfg.byteTimeoutMs, &XmodemReceiver::OnByteTimeout);
        return;
    }
    OnFrameComplete(nowMs);
}

void XmodemReceiver::SendStartSignal(std::uint64_t at, int copies)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(copies), m_cfg.crc ? START_CRC : NAK);
    Send(at, std::move(bytes));
    m_startsSent += copies;
}

void XmodemReceiver::ArmTimer(std::uint64_t at, void (XmodemReceiver::*handler)(std::uint64_t))
{
    m_tl.Cancel(m_timer);
    // m_timer is cleared before the handler runs, so a handler that arms another timer or calls
    // Finish does not cancel an id that has already run.
    m_timer = m_tl.At(at, [this, handler](std::uint64_t t) {
        m_timer = 0;
        (this->*handler)(t);
    });
}

void XmodemReceiver::OnStartRepeat(std::uint64_t at)
{
    // With cancelBlock 0, the first repeat is replaced by CAN CAN, which goes out startRepeatMs
    // after Start.
    if (m_cfg.cancelBlock == 0) {
        Send(at, {CAN, CAN});
        Finish(Status::Cancelled);
        return;
    }
    // m_startsSent includes the two initial copies, so with startTries 20 the asking stops after
    // 22 start signals in all.
    if (m_startsSent >= m_cfg.startTries + 2) {
        ArmTimer(at + m_cfg.lastCallMs, &XmodemReceiver::OnFrameWaitOver);
        return;
    }
    SendStartSignal(at, 1);
    ArmTimer(at + m_cfg.startRepeatMs, &XmodemReceiver::OnStartRepeat);
}

void XmodemReceiver::OnByteTimeout(std::uint64_t at)
{
    // A stalled frame: drop what came and ask for it again.
    m_frame.clear();
    m_phase = Phase::WaitFrame;
    Send(at, {NAK});
    ArmTimer(at + m_cfg.frameWaitMs, &XmodemReceiver::OnFrameWaitOver);
}

void XmodemReceiver::OnFrameWaitOver(std::uint64_t) { Finish(Status::Failed); }

void XmodemReceiver::OnEotSettled(std::uint64_t) { Finish(Status::Complete); }

void XmodemReceiver::OnHeader(std::uint8_t b, std::uint64_t now)
{
    bool const wasCan = m_lastWasCan;
    m_lastWasCan = false;
    switch (b) {
    case SOH:
    case STX:
        m_phase = Phase::InFrame;
        m_frame.clear();
        // m_frame holds everything after the SOH/STX byte: the number, its complement, the data
        // and 2 CRC bytes or 1 sum byte. An STX frame with CRC is therefore 2 + 1024 + 2 = 1028
        // bytes.
        m_frameSize = 2 + (b == STX ? 1024u : 128u) + (m_cfg.crc ? 2u : 1u);
        ArmTimer(now + m_cfg.byteTimeoutMs, &XmodemReceiver::OnByteTimeout);
        break;
    case EOT:
        if (m_cfg.ackEot) {
            std::vector<std::uint8_t> answer = m_cfg.eotPrefix;
            answer.push_back(ACK);
            Send(now, std::move(answer));
            m_eotAcked = true;
            Finish(Status::Complete);
        } else {
            // The sender repeats its EOT; the transfer counts as ended once it stops.
            m_phase = Phase::AfterEot;
            ArmTimer(now + m_cfg.eotSettleMs, &XmodemReceiver::OnEotSettled);
        }
        break;
    case CAN:
        // Only two CAN bytes in a row end the transfer, because any other header byte clears
        // m_lastWasCan first.
        if (wasCan)
            Finish(Status::Cancelled);
        else
            m_lastWasCan = true;
        break;
    default:
        break; // line noise between frames
    }
}

void XmodemReceiver::OnFrameComplete(std::uint64_t now)
{
    std::size_t const dataSize = m_frameSize - 2 - (m_cfg.crc ? 2u : 1u);
    std::uint8_t const block = m_frame[0];
    const std::uint8_t* data = m_frame.data() + 2;
    const std::uint8_t* check = data + dataSize;
    m_phase = Phase::WaitFrame;
    // The wait timer is armed before the check, so every frame that gets an answer, NAKed ones
    // included, is followed by the frameWaitMs limit.
    ArmTimer(now + m_cfg.frameWaitMs, &XmodemReceiver::OnFrameWaitOver);

    // The number and its complement must sum to 0xFF modulo 256; for example, block 3 needs
    // complement 0xFC.
    bool intact = static_cast<std::uint8_t>(block + m_frame[1]) == 0xFF;
    if (intact && m_cfg.crc)
        intact = Crc16(data, dataSize) == ((check[0] << 8) | check[1]);
    else if (intact)
        intact = Sum8(data, dataSize) == check[0];
    if (!intact) {
        Send(now, {NAK});
        return;
    }
    // m_expected is 8-bit and wraps, so the cast gives the previous number even across the wrap:
    // m_expected 0 gives 255. m_blocks > 0 stops a block 0 that arrives first from passing as a
    // repeat.
    if (block == static_cast<std::uint8_t>(m_expected - 1) && m_blocks > 0) {
        Send(now, {ACK}); // our ACK was lost: the sender repeats the block
        return;
    }
    if (block != m_expected) {
        Send(now, {CAN, CAN}); // out of sequence: the transfer cannot be repaired
        Finish(Status::Failed);
        return;
    }
    // m_sequence does not wrap, so nakBlock and cancelBlock can name blocks past 255. m_nakDone
    // limits the NAK to the first arrival of that block.
    if (m_cfg.nakBlock == m_sequence && !m_nakDone) {
        m_nakDone = true;
        Send(now, {NAK});
        return;
    }
    // The size is checked before appending, so m_data never grows past maxBytes.
    if (m_cfg.cancelBlock == m_sequence || m_data.size() + dataSize > m_cfg.maxBytes) {
        Send(now, {CAN, CAN});
        Finish(Status::Cancelled);
        return;
    }
    m_data.insert(m_data.end(), data, data + dataSize);
    ++m_blocks;
    ++m_sequence;
    ++m_expected;
    Send(now, {ACK});
}

void XmodemReceiver::Send(std::uint64_t at, std::vector<std::uint8_t> bytes) { m_tl.SendAt(at, std::move(bytes)); }

void XmodemReceiver::Finish(Status status)
{
    m_tl.Cancel(m_timer);
    m_timer = 0;
    m_status = status;
    if (onEnd)
        onEnd(status);
}

} // namespace sim
