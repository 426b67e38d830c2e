#include "operations/download.h"

#include "app/tarvel_dlg.h"
#include "operations/atomic_file.h"

#include <cinttypes>
#include <cstdio>

namespace tarvel::download {
namespace {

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
