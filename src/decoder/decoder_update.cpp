// The MPEG-4 decoder board's Linux update: "Update LINUX" (kernel) and
// "Update Firmware" for the decoder model (root file system). The board, with
// its download adapter, takes the chip maker's serial download program by
// YMODEM; that program's menu is answered so that it expects an image for a
// fixed flash address, and the image goes out as a second YMODEM batch.
#include "app/tarvel_dlg.h"
#include "decoder/bootloader_image.h"
#include "operations/download.h"
#include "platform/serial_api.h"
#include "transfer/instream.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

struct DecoderImage {
    const char* requiredName;  // default and required file name (case-sensitive)
    std::uint32_t address;     // flash address the download program is given
    const char* wrongFileText;
};

constexpr DecoderImage KERNEL_IMAGE{"tlv_vmlinux.bin", 0xF0800000u,
                                    "Wrong programming file!\r\nFile name must be <tlv_vmlinux.bin> !"};
constexpr DecoderImage ROOTFS_IMAGE{"tlv_rootfs.bin", 0xF0A00000u,
                                    "Wrong programming file!\r\nFile name must be <tlv_rootfs.bin> !"};

constexpr const char* PREPARATION_CAPTION = "IMPORTANT PREPARATIONS";
constexpr const char* PREPARATION_TEXT =
    "Connect the <Serial Downloader Box> to the MPEG-4-Decoder\r\nand supply the decoder!";
constexpr const char* FILE_FILTER = "BIN Files(.bin)|*.bin|All Files(.*)|*.*|";
constexpr const char* SUCCESS_TEXT = "Downloading successful!\r\nRemove the <Serial Downloader Box> from the "
                                     "board\r\nand restart the MPEG-4-Decoder to apply the update!";
constexpr const char* COMM_ERROR_TEXT = "Communication Error!";
constexpr const char* DOWNLOADER_FAILED_TEXT = "Serial Downloader failed!";
constexpr const char* STAND_IN_LOG =
    "The serial download program built into this tool is a stand-in for simulated boards: a real board "
    "cannot run it.\r\n";
// The last line of the download program's menu.
constexpr const char* MENU_LAST_LINE = "x. Exit";

// WaitForLine's line buffer, and how much a board may print without the
// awaited line before the wait gives up (the menu is well under 1 KiB; a
// babbling line must not keep the worker, and the disabled controls, forever).
constexpr std::size_t LINE_BUFFER_SIZE = 1000;
constexpr std::size_t MAX_BYTES_BEFORE_LINE = 64 * 1024;

// The file's name without its directory. Both separators count: the path
// comes from the desktop's file dialog, which on POSIX systems uses '/'.
std::string BaseName(const std::string& path)
{
    std::size_t const slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Format(const char* format, const std::string& name)
{
    char text[1200];
    std::snprintf(text, sizeof text, format, name.c_str());
    return text;
}

// Runs fn on the UI thread and waits for it: the worker's changes to the
// dialog's log and progress members never race the notification handler.
void OnDialogThread(CTarvelDlg& dlg, const std::function<void()>& fn)
{
    if (fw::OnUiThread()) {
        fn();
        return;
    }
    dlg.SendMessage(WM_DECODER_CALL, 0, reinterpret_cast<LPARAM>(&fn));
}

void SetDecoderLog(CTarvelDlg& dlg, const std::string& text)
{
    OnDialogThread(dlg, [&] { dlg.SetLogText(text); });
}

// Appends to m_logText, not to what the edit shows: the worker's log is the
// dialog's own record of this download.
void AppendDecoderLog(CTarvelDlg& dlg, const std::string& text)
{
    OnDialogThread(dlg, [&] { dlg.SetLogText(dlg.m_logText + text); });
}

// Prepares the progress display for a batch of size bytes and reports 0.
void BeginBatchProgress(CTarvelDlg& dlg, std::uint64_t size)
{
    OnDialogThread(dlg, [&] {
        dlg.m_transferSize = static_cast<std::uint32_t>(size);
        if (CWnd* bar = dlg.GetDlgItem(IDC_PROGRESS))
            bar->SendMessage(PBM_SETRANGE32, 0, static_cast<LPARAM>(size));
        dlg.m_percentText = tarvel::download::PercentText(0);
    });
    dlg.PostMessage(WM_WORKER_NOTIFY, NOTIFY_PROGRESS, 0);
}

void PostProgress(CTarvelDlg& dlg, std::uint64_t sent)
{
    dlg.PostMessage(WM_WORKER_NOTIFY, NOTIFY_PROGRESS, static_cast<LPARAM>(sent));
}

// Answers the download program's menu: choice 5 (download to a fixed
// address), the address, Enter. Nothing is awaited between them; what the
// board prints is discarded. False, with the port's words in the log, when
// the board's output did not go quiet after an answer.
bool AnswerMenu(CTarvelDlg& dlg)
{
    char address[32];
    std::snprintf(address, sizeof address, "0x%x\r\n", static_cast<unsigned>(dlg.m_downloadAddress));
    for (const char* answer : {"5\r\n", static_cast<const char*>(address), "\r\n"}) {
        dlg.m_port.WriteString(answer);
        if (dlg.m_port.DrainInputFast() == SERIAL_LINE_NOT_QUIET) {
            AppendDecoderLog(dlg, dlg.m_port.NotQuietText() + "\r\n");
            return false;
        }
    }
    return true;
}

// The image batch, with its log lines and the end box.
void SendImage(CTarvelDlg& dlg)
{
    std::string const path = dlg.m_downloadPath;
    std::string const name = BaseName(path);
    AppendDecoderLog(dlg, Format("Downloading of file <%s> ...\r\n", name));
    dlg.m_ignoreNak = 1;
    if (dlg.YmodemSendFile(path) >= 0) {
        AppendDecoderLog(dlg, Format("Downloading of file <%s> finished! \r\n", name));
        dlg.CommandBox(SUCCESS_TEXT);
    } else {
        AppendDecoderLog(dlg, Format("Downloading of file <%s> failed!\r\n", name));
        dlg.CommandBox(COMM_ERROR_TEXT);
    }
}

void DecoderWorker(void* arg)
{
    CTarvelDlg& dlg = *static_cast<CTarvelDlg*>(arg);
    std::string log = "Downloading the serial_downloader program...\r\n";
    if (BootLoaderIsStandIn())
        log += STAND_IN_LOG;
    SetDecoderLog(dlg, log);
    dlg.m_ignoreNak = 0;
    if (dlg.YmodemSendBootLoader() == 1) {
        dlg.CommandBox(COMM_ERROR_TEXT);
    } else if (!dlg.WaitForLine(MENU_LAST_LINE)) {
        // Shown before the log is cleared, so the technician learns of it.
        AppendDecoderLog(dlg, std::string(DOWNLOADER_FAILED_TEXT) + "\r\n");
        dlg.CommandBox(DOWNLOADER_FAILED_TEXT);
    } else {
        AppendDecoderLog(dlg, "Serial Downloader is running...\r\n");
        if (AnswerMenu(dlg))
            SendImage(dlg);
        else
            dlg.CommandBox(COMM_ERROR_TEXT);
    }
    SetDecoderLog(dlg, "");
    dlg.PostMessage(WM_WORKER_NOTIFY, NOTIFY_DECODER_FINISHED, 0);
}

// The stand-in download program goes to a simulated board, or to any other
// port only when the technician says Yes.
bool MaySendBootLoader(CTarvelDlg& dlg)
{
    if (!BootLoaderIsStandIn())
        return true;
    const SSerInfo& port = dlg.m_aPorts.at(static_cast<std::size_t>(dlg.m_nPortIndex));
    if (dlg.m_isSimulatedPort(port.strDevicePath))
        return true;
    std::string const question =
        "This tool carries only a stand-in for the board's serial download program, made for simulated "
        "boards. A real MPEG-4-Decoder cannot run it.\r\nSend it to " + port.strFriendlyName + " anyway?";
    return dlg.MessageBox(question, STAND_IN_CAPTION, MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
}

// The starting operation on the UI thread, for either image.
void StartDecoderDownload(CTarvelDlg& dlg, const DecoderImage& image)
{
    if (dlg.m_port.m_bReady)
        dlg.CloseComPort();
    dlg.OpenComPortHighSpeed();
    if (!dlg.m_port.m_bReady)
        return;
    if (!MaySendBootLoader(dlg))
        return;

    dlg.MessageBox(PREPARATION_TEXT, PREPARATION_CAPTION, MB_OK);
    dlg.m_port.WriteByte('1');
    if (!dlg.InputDrained()) {
        dlg.CommandBox(COMM_ERROR_TEXT);
        return;
    }

    CFileDialog fileDialog(TRUE, nullptr, image.requiredName, OFN_HIDEREADONLY, FILE_FILTER, &dlg);
    if (fileDialog.DoModal() != IDOK)
        return;
    std::string const path = fileDialog.GetPathName();
    std::string const name = fileDialog.GetFileName();
    if (name != image.requiredName) {
        dlg.CommandBox(image.wrongFileText);
        return;
    }
    tarvel::InFile probe(nullptr);
    int const opened = probe.Open(path.c_str());
    probe.Close();
    if (opened == tarvel::INSTREAM_TOO_LARGE) {
        dlg.CommandBox("File <" + name + "> is too large!\r\nImages of 4 GiB or more cannot be downloaded.");
        return;
    }
    if (opened < 0) {
        dlg.CommandBox("Can't open File <" + name + "> !");
        return;
    }

    dlg.m_downloadPath = path;
    dlg.m_downloadAddress = image.address;
    dlg.StartWorker(DecoderWorker, LinuxBusySet, 8, NOTIFY_DECODER_FINISHED);
}

} // namespace

void CTarvelDlg::UpdateDecoderKernel() { StartDecoderDownload(*this, KERNEL_IMAGE); }

void CTarvelDlg::UpdateDecoderRootFs() { StartDecoderDownload(*this, ROOTFS_IMAGE); }

void CTarvelDlg::OnUpdateLinux() { UpdateDecoderKernel(); }

LRESULT CTarvelDlg::OnDecoderCall(WPARAM, LPARAM fn)
{
    if (fn)
        (*reinterpret_cast<const std::function<void()>*>(fn))();
    return 0;
}

int CTarvelDlg::WaitForLine(const char* text)
{
    char line[LINE_BUFFER_SIZE];
    std::size_t length = 0;
    bool overlong = false;
    std::size_t received = 0;
    for (;;) {
        std::uint8_t byte = 0;
        if (!m_port.ReadByteTimeout(1000, &byte))
            return 0;
        if (++received > MAX_BYTES_BEFORE_LINE)
            return 0;
        if (byte == '\r')
            continue;
        if (byte == '\n') {
            line[length] = '\0';
            if (!overlong && std::strcmp(line, text) == 0)
                return 1;
            length = 0;
            overlong = false;
            continue;
        }
        // A line longer than the buffer can hold is no line we wait for.
        if (length + 1 < LINE_BUFFER_SIZE)
            line[length++] = static_cast<char>(byte);
        else
            overlong = true;
    }
}

namespace {

// Puts in the log why a batch ended that the result code alone does not
// tell: the system's reason for a failed read or write, or a line that never
// went quiet before the start.
void LogBatchTrouble(CTarvelDlg& dlg, int result)
{
    if (result == SERIAL_READ_FAILED || result == SERIAL_WRITE_FAILED) {
        std::string const reason = plat::GetLastErrorText();
        AppendDecoderLog(dlg, (reason.empty() ? std::string("The serial port failed") : reason) + "\r\n");
    } else if (result == tarvel::YMODEM_TIMEOUT && dlg.m_ymodem.LineNeverQuiet()) {
        AppendDecoderLog(dlg, "The line did not go quiet: no start of the download could be heard.\r\n");
    }
}

} // namespace

int CTarvelDlg::YmodemSendBootLoader()
{
    tarvel::InArray image(BootLoaderImage, BOOTLOADER_IMAGE_SIZE);
    BeginBatchProgress(*this, BOOTLOADER_IMAGE_SIZE);
    m_ymodem.SetProgress([this](std::uint64_t sent) { PostProgress(*this, sent); });
    int const r = m_ymodem.YmodemSendBatch(BOOTLOADER_IMAGE_NAME, BOOTLOADER_IMAGE_SIZE, image);
    LogBatchTrouble(*this, r);
    return r == tarvel::YMODEM_TIMEOUT ? 1 : 0;
}

int CTarvelDlg::YmodemSendFile(const std::string& path)
{
    tarvel::InFile file;
    int r = file.Open(path.c_str());
    if (r < 0)
        return r;
    BeginBatchProgress(*this, file.m_size);
    m_ymodem.SetProgress([this](std::uint64_t sent) { PostProgress(*this, sent); });
    r = m_ymodem.YmodemSendBatch(path.c_str(), file.m_size, file);
    LogBatchTrouble(*this, r);
    file.Close();
    return r;
}
