// Update Firmware and Update Bootrom: an image file goes into the
// instrument's flash with XMODEM-1K, sent by a worker thread that reports to
// the dialog with WM_WORKER_NOTIFY.
#include "app/tarvel_dlg.h"

#include "operations/upload.h"
#include "platform/clock.h"
#include "transfer/xmodem.h"

#include <string>

static_assert(tarvel::XMODEM_NOTIFY_LOG_LINE == NOTIFY_LOG_LINE);
static_assert(tarvel::XMODEM_NOTIFY_PROGRESS == NOTIFY_PROGRESS);

namespace {

constexpr std::uint32_t kFirmwareLimit = 0x100000; // 1 MiB of flash for the firmware
constexpr std::uint32_t kFirmwareMinimum = 0x10000;
constexpr std::uint32_t kBootromLimit = 0x10000;
// The instruments answer their update byte and ask for the transfer with a
// few bytes; during a long erase some print a progress dot every half
// second. A device that sends more than this without the expected pause or
// start signal is not listened to any longer. There is no bound in time:
// each wait ends on a pause of one read window, however long the erase.
constexpr int kMaxReplyBytes = 4096;
// OSK742 erases its flash after 'F' and cannot listen meanwhile.
constexpr std::uint32_t kEraseWaitMs = 7000;

const char* const kFilter = "BIN Files(.bin)|*.bin|All Files(.*)|*.*|";

// The byte that puts the model into update mode; -1 for none.
int UpdateModeByte(int kind)
{
    switch (kind) {
    case KIND_OSK742:
        return 'F';
    case KIND_MPEG4DECODER:
        return -1;
    default:
        return 0x18;
    }
}

// How long the instrument's answer to the update byte and its start signal
// are waited for.
tarvel::upload::ReplyBounds ReplyBoundsOf(const CTarvelDlg& dlg)
{
    return {dlg.m_replyTimeoutMs, kMaxReplyBytes};
}

// The instrument's answer to the update byte: at least one byte, then a pause.
bool InstrumentAnswered(CTarvelDlg& dlg)
{
    tarvel::upload::ReplyReader reader(dlg.m_port, ReplyBoundsOf(dlg));
    while (reader.Next()) {
    }
    return reader.Count() > 0;
}

void FirmwareWorker(void* arg)
{
    CTarvelDlg& dlg = *static_cast<CTarvelDlg*>(arg);
    dlg.PostMessage(WM_WORKER_NOTIFY, NOTIFY_PROGRESS, 0);
    bool const osk742 = dlg.DeviceKind == KIND_OSK742;
    if (!osk742) {
        if (!InstrumentAnswered(dlg)) {
            tarvel::upload::ReportNoContact(dlg);
            return;
        }
        dlg.m_port.WriteByte(dlg.m_updateCommand);
    }
    bool const contact = tarvel::upload::WaitForStartSignal(dlg.m_port, ReplyBoundsOf(dlg));
    if (osk742 && !contact) {
        tarvel::upload::ReportNoContact(dlg);
        return;
    }
    tarvel::upload::SendAndReport(dlg);
}

} // namespace

int CTarvelDlg::XmodemSend(const std::uint8_t* data, int length)
{
    auto post = [this](WPARAM code, LPARAM value) {
        if (!PostMessage(WM_WORKER_NOTIFY, code, value) && code == NOTIFY_LOG_LINE)
            delete reinterpret_cast<std::string*>(value); // no window to take it
    };
    tarvel::XmodemSender sender(m_port, post, DeviceKind == KIND_KELDA517);
    return sender.Send(data, length);
}

void CTarvelDlg::UpdateFlash(bool firmware)
{
    m_updateCommand = firmware ? 'A' : 'B';
    std::uint32_t const limit = firmware ? kFirmwareLimit : kBootromLimit;

    if (!PortReady())
        return;
    auto const rule = [firmware, limit](std::uintmax_t length) -> const char* {
        if ((firmware && length < kFirmwareMinimum) || (!firmware && length > kBootromLimit))
            return "Wrong Programming-File";
        if (length > limit)
            return "File size too large to fit in Flash";
        return nullptr;
    };
    if (!tarvel::upload::LoadFile(*this, kFilter, limit, rule))
        return;

    int const modeByte = UpdateModeByte(DeviceKind);
    if (modeByte >= 0)
        m_port.WriteByte(modeByte);
    if (DeviceKind == KIND_OSK742) {
        AppendLogText("Erasing Flash...\r\n");
        UpdateWindow();
        plat::Sleep(kEraseWaitMs);
    }
    tarvel::upload::StartWorker(*this, FirmwareWorker);
}

void CTarvelDlg::OnUpdateFirmware()
{
    if (DeviceKind == KIND_MPEG4DECODER)
        UpdateDecoderRootFs();
    else
        UpdateFlash(true);
}

void CTarvelDlg::OnUpdateBootrom() { UpdateFlash(false); }
