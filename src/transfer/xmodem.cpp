#include "transfer/xmodem.h"

#include "platform/clock.h"
#include "platform/serial_api.h"
#include "transfer/crc16.h"

#include <algorithm>
#include <cstring>

namespace tarvel {

using namespace xmodem;

XmodemSender::XmodemSender(BytePort& port, XmodemReports reports, bool kelda517)
    : m_port(port), m_reports(std::move(reports)), m_kelda517(kelda517), m_frame{}
{
}

int XmodemSender::BuildFrame(std::uint8_t* frame, std::uint8_t block, const std::uint8_t* data, int count, bool crc)
{
    count = std::clamp(count, 0, BLOCK_SIZE);
    frame[0] = STX; // 1024-byte blocks also in checksum mode
    frame[1] = block;
    frame[2] = static_cast<std::uint8_t>(~block);
    std::uint8_t* payload = frame + 3;
    if (count > 0)
        std::memcpy(payload, data, static_cast<std::size_t>(count));
    if (count < BLOCK_SIZE) {
        payload[count] = SUB;
        std::memset(payload + count + 1, 0, static_cast<std::size_t>(BLOCK_SIZE - count - 1));
    }
    if (crc) {
        std::uint16_t const c = Crc16Xmodem(payload, BLOCK_SIZE);
        frame[3 + BLOCK_SIZE] = static_cast<std::uint8_t>(c >> 8);
        frame[4 + BLOCK_SIZE] = static_cast<std::uint8_t>(c & 0xFF);
        return FRAME_SIZE_CRC;
    }
    unsigned sum = 0;
    for (int i = 0; i < BLOCK_SIZE; ++i)
        sum += payload[i];
    frame[3 + BLOCK_SIZE] = static_cast<std::uint8_t>(sum);
    return FRAME_SIZE_SUM;
}

int XmodemSender::ReadByte(std::uint16_t timeoutMs, std::uint8_t* out)
{
    if (m_portFailed)
        return -1;
    if (m_port.ReadByteTimeout(timeoutMs, out) == 1)
        return 1;
    // A time-out is a read that succeeded with nothing; a failed read (the
    // device hung up, the port was aborted) leaves the system's reason.
    if (plat::GetLastError() == plat::ERROR_SUCCESS)
        return 0;
    m_portFailed = true;
    std::string reason = plat::GetLastErrorText();
    ReportLine(reason.empty() ? "The serial port failed" : std::move(reason));
    return -1;
}

void XmodemSender::Progress(std::uint32_t bytes)
{
    if (m_reports.progress)
        m_reports.progress(bytes);
}

void XmodemSender::ReportLine(std::string line)
{
    if (m_reports.line)
        m_reports.line(line);
}

bool XmodemSender::SecondCan()
{
    std::uint8_t b = 0;
    return ReadByte(ANSWER_WAIT_MS, &b) == 1 && b == CAN;
}

bool XmodemSender::DropStaleStarts()
{
    // An instrument repeats 'C' while it waits (OSK742 all through its
    // erase); what is still queued once the mode is chosen would be taken as
    // the answer to block 1. Only what has already arrived is read.
    constexpr int kMostStale = 4096;
    for (int i = 0; i < kMostStale; ++i) {
        std::uint8_t b = 0;
        if (m_port.ReadByteWithin(0, &b) != 1)
            return false;
        if (b == CAN && SecondCan())
            return true;
    }
    return false;
}

void XmodemSender::CancelAndDrain()
{
    for (int i = 0; i < 3; ++i)
        m_port.WriteByte(CAN);
    m_port.DrainInput();
}

XmodemSender::Start XmodemSender::WaitForStart()
{
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        std::uint8_t b = 0;
        int const r = ReadByte(START_WAIT_MS, &b);
        if (r < 0)
            return Start::PortFailed;
        if (r == 0)
            continue;
        if (b == START_CRC)
            return Start::Crc;
        if (b == NAK)
            return Start::Sum;
        if (b == CAN && SecondCan())
            return Start::Cancelled;
        if (m_portFailed)
            return Start::PortFailed;
        // Any other byte, or a lone CAN, uses up the attempt.
    }
    return Start::None;
}

void XmodemSender::WriteFrame(int frameSize)
{
    for (int i = 0; i < frameSize; ++i) {
        m_port.WriteByte(m_frame[i]);
        // Older instruments lose bytes when a whole frame arrives back to
        // back; a short pause every 128 bytes lets their receive buffer drain.
        if (i % 128 == 0)
            plat::Sleep(1);
    }
}

int XmodemSender::SendBlock(int frameSize)
{
    WriteFrame(frameSize);
    std::uint8_t answer = 0;
    int const r = ReadByte(ANSWER_WAIT_MS, &answer);
    if (r < 0)
        return XMODEM_NOT_ACKNOWLEDGED;
    if (r == 0)
        return 0;
    if (answer == ACK)
        return 1;
    // The receiver found the block damaged (a flipped bit, a lost or an
    // extra byte) and asks for it again.
    if (answer == NAK)
        return 0;
    if (answer == CAN) {
        if (!SecondCan())
            return m_portFailed ? XMODEM_NOT_ACKNOWLEDGED : 0;
        m_port.WriteByte(ACK);
        m_port.DrainInput();
        return XMODEM_CANCELLED;
    }
    return XMODEM_BAD_ANSWER;
}

bool XmodemSender::SendEot()
{
    for (int attempt = 0; attempt < EOT_ATTEMPTS; ++attempt) {
        m_port.WriteByte(EOT);
        if (m_kelda517) {
            // That instrument sends one byte before its answer; one whose ACK
            // comes within this millisecond has answered already.
            std::uint8_t first = 0;
            int const r = ReadByte(1, &first);
            if (r < 0)
                return false;
            if (r == 1 && first == ACK)
                return true;
        }
        std::uint8_t answer = 0;
        int const r = ReadByte(ANSWER_WAIT_MS, &answer);
        if (r < 0)
            return false;
        if (r == 1 && answer == ACK)
            return true;
    }
    return false;
}

void XmodemSender::ReadReport()
{
    std::string line;
    bool piece = false; // the current line continues a longer one already passed on
    line.reserve(MAX_LINE);
    for (;;) {
        std::uint8_t b = 0;
        if (ReadByte(REPORT_WAIT_MS, &b) != 1)
            return; // an unterminated line is dropped
        if (b == '\n')
            continue;
        if (b == '\r') {
            bool const ready = !piece && line == "Ready:";
            if (!line.empty())
                ReportLine(std::move(line));
            line.clear();
            piece = false;
            if (ready)
                return;
            continue;
        }
        if (static_cast<int>(line.size()) == MAX_LINE) {
            ReportLine(std::move(line));
            line.clear();
            piece = true;
        }
        line.push_back(static_cast<char>(b));
    }
}

int XmodemSender::Send(const std::uint8_t* data, int length)
{
    length = std::max(length, 0);
    Start const start = WaitForStart();
    if (start == Start::Cancelled) {
        m_port.WriteByte(ACK);
        m_port.DrainInput();
        return XMODEM_CANCELLED;
    }
    if (start == Start::PortFailed)
        return XMODEM_NO_START;
    if (start == Start::None) {
        CancelAndDrain();
        return XMODEM_NO_START;
    }
    if (DropStaleStarts()) {
        m_port.WriteByte(ACK);
        m_port.DrainInput();
        return XMODEM_CANCELLED;
    }
    bool const crc = start == Start::Crc;

    std::uint8_t block = 1;
    int acked = 0;
    while (acked < length) {
        Progress(static_cast<std::uint32_t>(acked));
        int const count = std::min(BLOCK_SIZE, length - acked);
        int const frameSize = BuildFrame(m_frame, block, data + acked, count, crc);
        int answer = 0;
        for (int send = 0; send < SENDS_PER_BLOCK && answer == 0; ++send)
            answer = SendBlock(frameSize);
        if (answer < 0)
            return answer;
        if (answer == 0) {
            CancelAndDrain();
            return XMODEM_NOT_ACKNOWLEDGED;
        }
        acked += count;
        ++block; // wraps from 255 to 0
    }
    Progress(static_cast<std::uint32_t>(length));

    m_port.DrainInput();
    bool const eotAcked = SendEot();
    if (!m_portFailed)
        ReadReport();
    return eotAcked ? length : XMODEM_EOT_NOT_ACKNOWLEDGED;
}

} // namespace tarvel
