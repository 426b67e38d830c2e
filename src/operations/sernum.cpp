// EditSerialnumber: reading an instrument's serial number, showing it in the
// serial-number dialog and sending a new one.
#include "operations/sernum.h"

#include "app/tarvel_dlg.h"
#include "operations/sernum_dlg.h"
#include "platform/clock.h"

#include <cstdint>

namespace {

constexpr std::uint8_t kAskSerial = 0x13;
constexpr std::uint8_t kSetSerial = 'N';
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t EOT = 0x04;
// The reply: a leading byte, the digits, EOT; never more than this.
constexpr int kReplyPositions = 12;
// A reply needs the leading byte, five characters and its end.
constexpr int kShortestReply = 7;
constexpr std::uint16_t kReplyByteWaitMs = 100;
// The instrument needs this long after 'N' before it takes the number.
constexpr std::uint32_t kSetPauseMs = 100;

} // namespace

int CTarvelDlg::ReadSerialNumber()
{
    if (!PortReady())
        return -1;
    m_port.DrainInputFast();
    m_port.WriteByte(kAskSerial);

    // One position per read; a failed read still takes its position (holding
    // 0). A reply that fills every position without EOT is taken as it stands.
    char reply[kReplyPositions] = {};
    int k = 0;
    while (k < kReplyPositions) {
        std::uint8_t b = 0;
        bool const got = m_port.ReadByteTimeout(kReplyByteWaitMs, &b) == 1;
        reply[k++] = got ? static_cast<char>(b) : 0;
        if (!got || b == EOT)
            break;
    }
    if (k < kShortestReply)
        return -1;
    // The last position holds the EOT or the failed read's 0; the leading byte
    // at position 0 is never looked at.
    reply[k - 1] = 0;
    return tarvel::DecimalValue(std::string_view(reply + 1));
}

void CTarvelDlg::SendSerialNumber()
{
    std::optional<std::string> const digits = tarvel::SerialDigits(g_sernumDlg.m_strSerial);
    if (!digits)
        return; // nothing an instrument could take
    if (!PortReady())
        return;
    m_port.WriteByte(kSetSerial);
    plat::Sleep(kSetPauseMs);
    m_port.WriteByte(STX);
    for (char c : *digits)
        m_port.WriteByte(static_cast<unsigned char>(c));
    m_port.WriteByte(EOT);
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
