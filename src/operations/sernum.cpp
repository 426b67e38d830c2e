// EditSerialnumber: reading an instrument's serial number, showing it in the
// serial-number dialog and sending a new one.
#include "operations/sernum.h"

#include "app/tarvel_dlg.h"
#include "operations/sernum_dlg.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::uint8_t kAskSerial = 0x13;
constexpr std::uint8_t kSetSerial = 'N';
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t EOT = 0x04;
// The reply: a leading byte, five digits, EOT. At most this many positions
// are read, so that an over-long reply leaves little behind.
constexpr int kReplyPositions = 12;
constexpr int kReplyLength = 7;
constexpr std::uint16_t kReplyByteWaitMs = 100;
// The instrument needs this long after 'N' before it takes the number.
constexpr std::uint32_t kSetPauseMs = 100;

// A leading byte (any value), exactly five ASCII digits, EOT: a damaged,
// short or long reply is no number.
bool WellFormedReply(const std::uint8_t* reply, int length)
{
    if (length != kReplyLength || reply[kReplyLength - 1] != EOT)
        return false;
    return std::all_of(reply + 1, reply + kReplyLength - 1, [](std::uint8_t c) { return c >= '0' && c <= '9'; });
}

} // namespace

int CTarvelDlg::ReadSerialNumber()
{
    if (!PortReady())
        return -1;
    if (!InputDrained())
        return -1;
    m_port.WriteByte(kAskSerial);

    // Reception ends at EOT, at a read that fails, or when the positions are full.
    std::uint8_t reply[kReplyPositions] = {};
    int k = 0;
    while (k < kReplyPositions) {
        std::uint8_t b = 0;
        if (m_port.ReadByteTimeout(kReplyByteWaitMs, &b) != 1)
            break;
        reply[k++] = b;
        if (b == EOT)
            break;
    }
    if (!WellFormedReply(reply, k))
        return -1;
    return tarvel::DecimalValue(std::string_view(reinterpret_cast<const char*>(reply + 1), kReplyLength - 2));
}

bool CTarvelDlg::SendSerialNumber()
{
    std::optional<std::string> const digits = tarvel::SerialDigits(g_sernumDlg.m_strSerial);
    if (!digits)
        return false; // nothing an instrument could take
    if (!PortReady())
        return false;
    if (!m_port.WriteByte(kSetSerial))
        return false;
    plat::Sleep(kSetPauseMs);
    std::string const frame = std::string(1, char(STX)) + *digits + char(EOT);
    for (char c : frame)
        if (!m_port.WriteByte(static_cast<unsigned char>(c)))
            return false; // the instrument is gone: the rest would only fail too
    return true;
}

void CTarvelDlg::OnEditSerialnumber()
{
    int const n = ReadSerialNumber();
    if (n < 0) {
        CommandBox("Communication Error");
        return;
    }
    g_sernumDlg.m_strSerial = std::to_string(n);
    g_sernumDlg.DoModal();
}
