/*
 * LoadFile fills the dialog's m_transferBuffer and m_transferSize on the user-interface thread.
 * StartWorker then launches a worker that waits for the instrument with ReplyReader or
 * WaitForStartSignal, and SendAndReport runs XmodemSend and posts the outcome. The buffer stays
 * the dialog's: the worker only reads it, and the NOTIFY_UPLOAD_FINISHED handler deletes it, which
 * is why ReportNoContact and SendAndReport both post that message last.
 */
#include "operations/upload.h"

#include "app/tarvel_dlg.h"
#include "operations/download.h"
#include "platform/serial_api.h"
#include "transfer/xmodem.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace tarvel::upload {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void Post(CTarvelDlg& dlg, WPARAM code, LPARAM value = 0) { dlg.PostMessage(WM_WORKER_NOTIFY, code, value); }

} // namespace

bool LoadFile(CTarvelDlg& dlg, const char* filter, std::uint32_t capacity, const LengthRule& rule)
{
    dlg.SetLogText("");
    CFileDialog fileDlg(TRUE, "bin", nullptr, OFN_HIDEREADONLY, filter, &dlg);
    if (fileDlg.DoModal() != IDOK)
        return false;
    dlg.SetLogText("Loading File: " + fileDlg.GetFileName() + "\r\n");
    dlg.UpdateWindow();

    std::string const path = fileDlg.GetPathName();
    File file(std::fopen(path.c_str(), "rb"));
    std::error_code ec;
    // The size is asked for only after fopen succeeded. A size that cannot be read sets ec and is
    // refused like a file that cannot be opened.
    std::uintmax_t const length = file ? std::filesystem::file_size(path, ec) : 0;
    if (!file || ec) {
        dlg.CommandBox("Can't open File");
        return false;
    }
    if (const char* refusal = rule(length)) {
        dlg.CommandBox(refusal);
        return false;
    }

    // This relies on the rule having refused every length above capacity, so that the 32-bit size
    // and the read below fit the new buffer.
    dlg.m_transferSize = static_cast<std::uint32_t>(length);
    dlg.m_transferBuffer = new std::uint8_t[capacity];
    // A short read, for example from a file that shrank after it was measured, frees the buffer,
    // so a false return never leaves one held.
    if (std::fread(dlg.m_transferBuffer, 1, dlg.m_transferSize, file.get()) < dlg.m_transferSize) {
        delete[] dlg.m_transferBuffer;
        dlg.m_transferBuffer = nullptr;
        dlg.CommandBox("Error reading file");
        return false;
    }
    return true;
}

void StartWorker(CTarvelDlg& dlg, void (*worker)(void*))
{
    dlg.AppendLogText("Sending Data...\r\n");
    // The bar's range is counted in bytes to match the byte counts that NOTIFY_PROGRESS hands to
    // SetPos.
    dlg.m_progress.SetRange32(0, static_cast<int>(dlg.m_transferSize));
    dlg.m_percentText = download::PercentText(0);
    dlg.PushDialogData();
    dlg.StartWorker(worker, CommandBusySet, 13, NOTIFY_UPLOAD_FINISHED); // on failure the buffer is freed
}

ReplyReader::ReplyReader(CSerialPort& port, const ReplyBounds& bounds)
    : m_port(port), m_bounds(bounds)
{
}

bool ReplyReader::Next()
{
    // The bound is checked before reading, so a reader stops after exactly maxBytes bytes and
    // remembers that this was why it stopped.
    if (m_count >= m_bounds.maxBytes) {
        m_exhausted = true;
        return false;
    }
    std::uint8_t b = 0;
    if (m_port.ReadByteTimeout(static_cast<std::uint16_t>(m_bounds.byteWaitMs), &b) != 1)
        return false;
    // Shifts the two-byte window: after the bytes "xCC", m_last holds 'C','C'.
    m_last[0] = m_last[1];
    m_last[1] = b;
    ++m_count;
    return true;
}

bool WaitForStartSignal(CSerialPort& port, const ReplyBounds& bounds)
{
    ReplyReader reader(port, bounds);
    while (reader.Next()) {
        if (reader.LastTwoAre('C'))
            return true;
    }
    return reader.Count() > 0 || reader.Exhausted();
}

void PostLogLine(CTarvelDlg& dlg, const std::string& line)
{
    // The dialog deletes the copy when it takes the notification.
    auto* text = new std::string(line);
    if (!dlg.PostMessage(WM_WORKER_NOTIFY, NOTIFY_LOG_LINE, reinterpret_cast<LPARAM>(text)))
        delete text; // no window to take it
}

void ReportNoContact(CTarvelDlg& dlg)
{
    // The wait ended on a read that failed rather than timed out (the device
    // hung up): the log says why, in the system's words.
    if (plat::GetLastError() != plat::ERROR_SUCCESS) {
        std::string const reason = plat::GetLastErrorText();
        if (!reason.empty())
            PostLogLine(dlg, reason);
    }
    Post(dlg, NOTIFY_COM_ERROR);
    Post(dlg, NOTIFY_UPLOAD_FINISHED);
}

void SendAndReport(CTarvelDlg& dlg)
{
    // A negative result is the sender's error code, passed on as the notification's value; zero or
    // more counts as success.
    int const r = dlg.XmodemSend(dlg.m_transferBuffer, static_cast<int>(dlg.m_transferSize));
    if (r < 0)
        Post(dlg, NOTIFY_UPDATE_ERROR, r);
    else
        Post(dlg, NOTIFY_UPDATE_OK);
    Post(dlg, NOTIFY_UPLOAD_FINISHED); // the dialog frees the buffer: nothing may touch it after this
}

} // namespace tarvel::upload

int CTarvelDlg::XmodemSend(const std::uint8_t* data, int length)
{
    tarvel::XmodemReports reports;
    // Progress and log lines are posted rather than applied, because this runs on the worker
    // thread while the dialog's controls are updated only by the user-interface thread.
    reports.progress = [this](std::uint32_t bytes) { PostMessage(WM_WORKER_NOTIFY, NOTIFY_PROGRESS, bytes); };
    reports.line = [this](const std::string& line) { tarvel::upload::PostLogLine(*this, line); };
    tarvel::XmodemSender sender(m_port, reports, tarvel::ModelOf(DeviceKind).byteAfterEot);
    return sender.Send(data, length);
}
