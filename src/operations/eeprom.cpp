// ReadEEProm and UpdateEEProm: an instrument's whole EEPROM saved into a raw
// file on the user-interface thread, and such a file written back with
// XMODEM-1K by a worker thread that reports with WM_WORKER_NOTIFY.
#include "app/tarvel_dlg.h"

#include "operations/download.h"
#include "operations/upload.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The worker's wait per byte for the instrument's start signal, and how many
// bytes it reads before it leaves the start to the sender.
constexpr std::uint16_t kStartWaitMs = 200;
constexpr int kStartReads = 199;

const char* const kFilter = "EEPROM Files(.bin)|*.bin|All Files(.*)|*.*|";

void EepromWorker(void* arg)
{
    CTarvelDlg& dlg = *static_cast<CTarvelDlg*>(arg);
    dlg.PostMessage(WM_WORKER_NOTIFY, NOTIFY_PROGRESS, 0);
    if (!tarvel::upload::WaitForStartSignal(dlg.m_port, {kStartWaitMs, kStartReads})) {
        tarvel::upload::ReportNoContact(dlg);
        return;
    }
    tarvel::upload::SendAndReport(dlg);
}

} // namespace

void CTarvelDlg::ReadEeprom()
{
    const tarvel::EepromFacts* eeprom = tarvel::ModelOf(DeviceKind).eeprom;
    if (!eeprom)
        return; // the button is shown only for the models with an EEPROM

    // Only the edit is cleared: m_logText comes back with the first progress push.
    if (CWnd* log = GetDlgItem(IDC_LOG))
        log->SetWindowText("");
    if (!PortReady())
        return;
    if (!InputDrained()) {
        CommandBox("Communication Error");
        return;
    }

    CFileDialog fileDlg(TRUE, "bin", nullptr, OFN_HIDEREADONLY, kFilter, this);
    if (fileDlg.DoModal() != IDOK)
        return;

    tarvel::download::Begin(*this, true);
    m_port.WriteByte(eeprom->readCommand);
    std::vector<std::uint8_t> buffer(eeprom->size);
    int const n = ReceiveBlock(buffer.data(), static_cast<int>(eeprom->size));

    if (n == 0)
        CommandBox("Communication Error");
    else if (static_cast<std::uint32_t>(n) != eeprom->size)
        CommandBox("Error while Receiving EEPROM Data"); // an existing file stays as it was
    else if (tarvel::download::Store(*this, fileDlg.GetPathName(), fileDlg.GetFileName(), buffer.data(),
                                     buffer.size()))
        CommandBox("EEPROM Data received");
    tarvel::download::End(*this);
}

void CTarvelDlg::UpdateEeprom()
{
    const tarvel::EepromFacts* eeprom = tarvel::ModelOf(DeviceKind).eeprom;
    if (!eeprom)
        return; // the button is shown only for the models with an EEPROM

    if (!PortReady())
        return;
    auto const rule = [eeprom](std::uintmax_t length) { return tarvel::EepromImageProblem(*eeprom, length); };
    if (!tarvel::upload::LoadFile(*this, kFilter, eeprom->size, rule))
        return;

    m_port.WriteByte(eeprom->writeCommand);
    tarvel::upload::StartWorker(*this, EepromWorker);
}

void CTarvelDlg::OnReadEeprom() { ReadEeprom(); }

void CTarvelDlg::OnUpdateEeprom() { UpdateEeprom(); }
