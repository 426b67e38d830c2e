#include "operations/download.h"

#include "app/tarvel_dlg.h"
#include "operations/atomic_file.h"

#include <cinttypes>
#include <cstdio>

namespace tarvel::download {
namespace {

// Each byte of a read-out must follow the one before within this read window.
constexpr std::uint16_t kByteWaitMs = 500;
// The progress bar takes 16-bit bounds for a receive.
constexpr int kMaxReceive = 65535;

void Show(CTarvelDlg& dlg, int id, bool show)
{
    if (CWnd* w = dlg.GetDlgItem(id))
        w->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

} // namespace

std::string PercentText(std::uint64_t percent)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%3" PRIu64 " %%", percent);
    return buf;
}

void Begin(CTarvelDlg& dlg, bool showPercent)
{
    dlg.EnterBusy(CommandBusySet, 13);
    if (CWnd* status = dlg.GetDlgItem(IDC_STATUS))
        status->SetWindowText("Download Progress");
    Show(dlg, IDC_PROGRESS, true);
    if (showPercent)
        Show(dlg, IDC_PERCENT, true);
    Show(dlg, IDC_STATUS, true);
    dlg.UpdateWindow();
}

void End(CTarvelDlg& dlg)
{
    dlg.LeaveBusy(CommandBusySet, 13); // also hides the progress elements
    dlg.m_progress.SetPos(0);
    dlg.m_percentText = PercentText(0);
    dlg.PushDialogData();
    dlg.SetLogText("");
}

bool Store(CTarvelDlg& dlg, const std::string& path, const std::string& name, const std::uint8_t* data,
           std::size_t n)
{
    std::string reason;
    if (!WriteFileWhole(path, data, n, &reason)) {
        dlg.AppendLogText("Can't store the data: " + reason + "\r\n");
        dlg.UpdateWindow();
        dlg.CommandBox("Can't open File");
        return false;
    }
    dlg.AppendLogText("Data stored in file: " + name + "\r\n");
    dlg.UpdateWindow();
    return true;
}

} // namespace tarvel::download

int CTarvelDlg::ReceiveBlock(std::uint8_t* buffer, int count)
{
    if (count < 0)
        count = 0;
    if (count > tarvel::download::kMaxReceive)
        count = tarvel::download::kMaxReceive;
    m_progress.SetRange(0, static_cast<short>(count));
    m_percentText = tarvel::download::PercentText(0);
    PushDialogData();

    std::uint8_t b = 0;
    if (m_port.ReadByteTimeout(tarvel::download::kByteWaitMs, &b) != 1)
        return 0;
    int i = 0;
    while (i < count) {
        buffer[i++] = b;
        m_progress.SetPos(i);
        m_percentText = tarvel::download::PercentText(i * 100 / count);
        if (i % 1024 == 0) {
            char line[64];
            std::snprintf(line, sizeof line, "%i kBytes received\r\n", i / 1024);
            m_logText = line;
        }
        PushDialogData();
        UpdateWindow();
        // After the last byte one more is read (and dropped if it comes), so a
        // whole image ends with one read time-out on a quiet line.
        if (m_port.ReadByteTimeout(tarvel::download::kByteWaitMs, &b) != 1)
            break;
    }
    return i;
}
