// Update Firmware and Update Bootrom: an image file goes into the
// instrument's flash with XMODEM-1K, sent by a worker thread that reports to
// the dialog with WM_WORKER_NOTIFY.
#include "app/tarvel_dlg.h"

#include "operations/upload.h"
#include "platform/clock.h"

#include <string>

namespace {

// The instruments answer their update byte and ask for the transfer with a
// few bytes; during a long erase some print a progress dot every half
// second. A device that sends more than this without the expected pause or
// start signal is not listened to any longer. There is no bound in time:
// each wait ends on a pause of one read window, however long the erase.
constexpr int kMaxReplyBytes = 4096;
// OSK742 erases its flash after 'F' and cannot listen meanwhile.
constexpr std::uint32_t kEraseWaitMs = 7000;

const char* const kFilter = "BIN Files(.bin)|*.bin|All Files(.*)|*.*|";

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
    // An instrument that erased its flash on the update byte has not answered it.
    bool const erased = tarvel::ModelOf(dlg.DeviceKind).updateByteErasesFlash;
    if (!erased) {
        if (!InstrumentAnswered(dlg)) {
            tarvel::upload::ReportNoContact(dlg);
            return;
        }
        dlg.m_port.WriteByte(dlg.m_updateCommand);
    }
    bool const contact = tarvel::upload::WaitForStartSignal(dlg.m_port, ReplyBoundsOf(dlg));
    if (erased && !contact) {
        tarvel::upload::ReportNoContact(dlg);
        return;
    }
    tarvel::upload::SendAndReport(dlg);
}

} // namespace

void CTarvelDlg::UpdateFlash(bool firmware)
{
    m_updateCommand = firmware ? 'A' : 'B';
    const tarvel::DeviceModel& model = tarvel::ModelOf(DeviceKind);
    std::uint32_t const limit = firmware ? model.flash.firmwareMax : model.flash.bootromMax;

    if (!PortReady())
        return;
    auto const rule = [&model, firmware](std::uintmax_t length) {
        return tarvel::FlashImageProblem(model.flash, firmware, length);
    };
    if (!tarvel::upload::LoadFile(*this, kFilter, limit, rule))
        return;

    if (model.updateModeByte >= 0)
        m_port.WriteByte(model.updateModeByte);
    if (model.updateByteErasesFlash) {
        AppendLogText("Erasing Flash...\r\n");
        UpdateWindow();
        plat::Sleep(kEraseWaitMs);
    }
    tarvel::upload::StartWorker(*this, FirmwareWorker);
}

void CTarvelDlg::OnUpdateFirmware()
{
    if (tarvel::ModelOf(DeviceKind).firmwareButtonLoadsRootFs)
        UpdateDecoderRootFs();
    else
        UpdateFlash(true);
}

void CTarvelDlg::OnUpdateBootrom() { UpdateFlash(false); }
