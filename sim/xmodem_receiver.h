// The receiving side of XMODEM as an instrument runs it: it asks for a
// transfer with 'C' (CRC-16) or NAK (8-bit sum), takes 128-byte (SOH) and
// 1024-byte (STX) frames, checks the block number, its complement and the
// CRC or sum of every frame, answers ACK or NAK, acknowledges a repeated
// block without storing it again, ends at EOT and gives up on CAN CAN.
//
// The start signal is sent twice in a row and then once per startRepeatMs
// until the first frame begins: the tool waits for two 'C' bytes in a row
// before its sender waits for one more. After startTries repeats it stops
// asking but goes on listening for a while, so that a sender with nothing to
// send, which drains the line before its EOT, still finds it there.
#pragma once

#include "sim/checks.h"
#include "sim/timeline.h"
#include "transfer/control_bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

using namespace tarvel::control;

struct XmodemReceiverConfig {
    bool crc = true;                    // ask with 'C'; false: with NAK for the 8-bit sum
    bool sendStart = true;              // false: never ask (the sender waits in vain)
    std::uint32_t startRepeatMs = 1000; // spacing of the repeated start signal
    int startTries = 20;                // repeats of the start signal...
    std::uint32_t lastCallMs = 30000;   // ...then it listens this long more before giving up
    std::uint32_t byteTimeoutMs = 1000; // a frame that stalls this long is dropped and NAKed
    std::uint32_t frameWaitMs = 10000;  // silence between frames after which the receiver gives up
    std::uint32_t eotSettleMs = 3500;   // without ACK for EOT: ends once the EOTs stop this long
    int nakBlock = 0;                   // NAK the first arrival of the N-th block (1 = first); 0 none
    // Answer the N-th block with CAN CAN; 0: ask once (twice in a row, as
    // always) and send CAN CAN instead of the first repeat; -1: never.
    int cancelBlock = -1;
    bool ackEot = true;                 // false: EOT is never acknowledged
    std::vector<std::uint8_t> eotPrefix; // sent before the ACK of an EOT
    std::size_t maxBytes = 16u << 20;   // more than this is cancelled
};

class XmodemReceiver {
public:
    enum class Status { Idle, Receiving, Complete, Cancelled, Failed };

    explicit XmodemReceiver(Timeline& timeline) : m_tl(timeline) {}
    ~XmodemReceiver();
    XmodemReceiver(const XmodemReceiver&) = delete;
    XmodemReceiver& operator=(const XmodemReceiver&) = delete;

    // Forgets any earlier transfer and starts asking at nowMs.
    void Start(const XmodemReceiverConfig& config, std::uint64_t nowMs);
    // Stops at once without sending anything (status Idle).
    void Abort();
    void OnByte(std::uint8_t b, std::uint64_t nowMs);

    Status GetStatus() const { return m_status; }
    // The data of the accepted blocks, fill included, in order.
    const std::vector<std::uint8_t>& Data() const { return m_data; }
    bool EotAcknowledged() const { return m_eotAcked; }

    // Called once when a started transfer ends (Complete, Cancelled or Failed),
    // after the last answer is queued. It may start a new transfer.
    std::function<void(Status)> onEnd;

private:
    enum class Phase { Asking, WaitFrame, InFrame, AfterEot };

    void SendStartSignal(std::uint64_t at, int copies);
    void ArmTimer(std::uint64_t at, void (XmodemReceiver::*handler)(std::uint64_t));
    void OnStartRepeat(std::uint64_t at);
    void OnByteTimeout(std::uint64_t at);
    void OnFrameWaitOver(std::uint64_t at);
    void OnEotSettled(std::uint64_t at);
    void OnHeader(std::uint8_t b, std::uint64_t now);
    void OnFrameComplete(std::uint64_t now);
    void Send(std::uint64_t at, std::vector<std::uint8_t> bytes);
    void Finish(Status status);

    Timeline& m_tl;
    XmodemReceiverConfig m_cfg;
    Status m_status = Status::Idle;
    Phase m_phase = Phase::Asking;
    int m_timer = 0;
    int m_startsSent = 0;
    std::vector<std::uint8_t> m_frame;
    std::size_t m_frameSize = 0;
    std::uint8_t m_expected = 1;
    int m_sequence = 1; // 1-based count of the block expected next, not wrapped
    bool m_nakDone = false;
    bool m_lastWasCan = false;
    std::vector<std::uint8_t> m_data;
    int m_blocks = 0;
    bool m_eotAcked = false;
};

} // namespace sim
