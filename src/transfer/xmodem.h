// The XMODEM-1K sender the instrument uploads use: 1024-byte blocks with a
// CRC-16 or an 8-bit sum as the receiver asks, EOT, and then the instrument's
// report lines up to "Ready:". It talks through an injected port and reports
// through a callback; it never posts or prints by itself.
#pragma once

#include "serial/byte_port.h"
#include "transfer/control_bytes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace tarvel {

namespace xmodem {
using namespace control;

constexpr int BLOCK_SIZE = 1024;
constexpr int FRAME_SIZE_CRC = 3 + BLOCK_SIZE + 2; // 1029
constexpr int FRAME_SIZE_SUM = 3 + BLOCK_SIZE + 1; // 1028

constexpr int START_ATTEMPTS = 16;
constexpr std::uint16_t START_WAIT_MS = 3000;
constexpr int SENDS_PER_BLOCK = 5;
constexpr std::uint16_t ANSWER_WAIT_MS = 3000;
constexpr int EOT_ATTEMPTS = 10;
constexpr std::uint16_t REPORT_WAIT_MS = 30000;
// Characters of a report line handed on at once; a longer line goes on in
// further pieces of at most this many characters.
constexpr int MAX_LINE = 999;
} // namespace xmodem

// Results of XmodemSender::Send besides the length.
constexpr int XMODEM_CANCELLED = -1;     // two CAN in a row from the receiver
constexpr int XMODEM_NO_START = -2;      // no 'C' or NAK after 16 attempts
constexpr int XMODEM_NOT_ACKNOWLEDGED = -4; // a block sent 5 times without ACK (NAK asks for a resend)
constexpr int XMODEM_EOT_NOT_ACKNOWLEDGED = -5; // 10 EOTs without ACK
constexpr int XMODEM_BAD_ANSWER = -6;    // a block answered by a byte other than ACK, NAK or CAN

// What the sender reports while it runs, on the sending thread. Either may
// be empty.
struct XmodemReports {
    // Bytes acknowledged so far: before each block, and once more with the
    // whole length after the last one.
    std::function<void(std::uint32_t bytes)> progress;
    // One non-empty line: the instrument's report, or why the port failed.
    std::function<void(const std::string& line)> line;
};

class XmodemSender {
public:
    // port: the line to the receiver, used alone by this sender during Send.
    // kelda517: that instrument sends one byte after each EOT that must be
    // read away (waiting at most 1 ms) before its answer is read.
    XmodemSender(BytePort& port, XmodemReports reports, bool kelda517);

    // Sends length bytes at data (a negative length counts as 0) and reads
    // the report lines that follow. Returns length when every block and the
    // EOT were acknowledged, else XMODEM_CANCELLED, XMODEM_NO_START,
    // XMODEM_NOT_ACKNOWLEDGED, XMODEM_EOT_NOT_ACKNOWLEDGED or XMODEM_BAD_ANSWER.
    // Cancellation by the receiver and -2/-4 leave the input drained; -6 ends
    // at once; -5 is returned after the report lines have been read.
    // A read that fails (the device hung up, the port was aborted) ends the
    // transfer at once with the code of the phase it failed in (-2 waiting
    // for the start, -4 in the blocks, -5 at the EOT), after posting the
    // system's reason as a log line; nothing more is sent.
    int Send(const std::uint8_t* data, int length);

    // Builds the frame for block number `block` from count (1..1024) data
    // bytes, padded with SUB and zeros, into frame. Returns the frame size:
    // FRAME_SIZE_CRC with a CRC-16 (high byte first), FRAME_SIZE_SUM with an
    // 8-bit sum.
    static int BuildFrame(std::uint8_t* frame, std::uint8_t block, const std::uint8_t* data, int count, bool crc);

private:
    enum class Start { Crc, Sum, Cancelled, None, PortFailed };

    Start WaitForStart();
    // Drops start requests the receiver repeated while nobody listened; true
    // when a CAN CAN was waiting among them.
    bool DropStaleStarts();
    // The answer to a block: 1 acknowledged, 0 send again, or a negative result.
    int SendBlock(int frameSize);
    void WriteFrame(int frameSize);
    // After a CAN: true when a second CAN follows within the answer wait.
    bool SecondCan();
    void CancelAndDrain();
    // True when the receiver acknowledged one of the EOTs.
    bool SendEot();
    void ReadReport();
    void ReportLine(std::string line);
    void Progress(std::uint32_t bytes);
    // 1 a byte, 0 a time-out, -1 the port failed (the reason is posted once).
    int ReadByte(std::uint16_t timeoutMs, std::uint8_t* out);

    BytePort& m_port;
    XmodemReports m_reports;
    bool m_kelda517;
    bool m_portFailed = false;
    std::uint8_t m_frame[xmodem::FRAME_SIZE_CRC];
};

} // namespace tarvel
