// WM_WORKER_NOTIFY: how the dialog shows what a worker thread reports.
#include "app/tarvel_dlg.h"
#include "operations/download.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// Appends text at the end of the log edit and scrolls to it. The selection
// is dropped first so that a user's selection in the log is never replaced.
void AppendToLog(CTarvelDlg& dlg, const std::string& text)
{
    CWnd* log = dlg.GetDlgItem(IDC_LOG);
    if (!log)
        return;
    log->SendMessage(EM_SETSEL, 0, -1);
    log->SendMessage(EM_SCROLLCARET);
    log->SendMessage(EM_SETSEL, static_cast<WPARAM>(-1), -1);
    log->SendMessage(EM_SCROLLCARET);
    log->SendMessage(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

// The percentage of done / total; a transfer of 0 bytes is complete from the start.
std::string PercentText(std::uint64_t done, std::uint64_t total)
{
    return tarvel::download::PercentText(total == 0 ? 100 : done * 100 / total);
}

void ShowProgress(CTarvelDlg& dlg, LPARAM value)
{
    std::uint64_t const done = value < 0 ? 0 : static_cast<std::uint64_t>(value);
    dlg.m_progress.SetPos(static_cast<int>(done));
    dlg.m_percentText = PercentText(done, dlg.m_transferSize);
    char status[200];
    std::snprintf(status, sizeof status, "Update Progress:  Uploading %" PRIu64 " of %" PRIu32 " Bytes", done,
                  dlg.m_transferSize);
    if (CWnd* w = dlg.GetDlgItem(IDC_STATUS))
        w->SetWindowText(status);
    dlg.PushDialogData();
}

void ShowResult(CTarvelDlg& dlg, const char* logText, const char* boxText)
{
    AppendToLog(dlg, logText);
    // The box's loop goes on dispatching posted messages, so the worker's
    // NOTIFY_UPLOAD_FINISHED is handled (re-entering this handler) while it is open.
    dlg.CommandBox(boxText);
}

} // namespace

LRESULT CTarvelDlg::OnWorkerNotify(WPARAM code, LPARAM value)
{
    switch (code) {
    case NOTIFY_LOG_LINE: {
        std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(value));
        if (line)
            AppendToLog(*this, *line + "\r\n");
        break;
    }
    case NOTIFY_COM_ERROR:
        ShowResult(*this, "COM ERROR\r\n", "Communication Error");
        break;
    case NOTIFY_UPDATE_ERROR:
        ShowResult(*this, "UPDATE ERROR\r\n", "Error during update");
        break;
    case NOTIFY_UPDATE_OK:
        ShowResult(*this, "UPDATE OK\r\n", "Update successful!");
        break;
    case NOTIFY_PROGRESS:
        ShowProgress(*this, value);
        break;
    case NOTIFY_UPLOAD_FINISHED:
        delete[] m_transferBuffer;
        m_transferBuffer = nullptr;
        LeaveBusy(CommandBusySet, 13); // also hides the progress elements
        break;
    case NOTIFY_DECODER_FINISHED:
        LeaveBusy(LinuxBusySet, 8);
        break;
    default:
        break;
    }
    UpdateWindow();
    return 0;
}
