// Update Firmware and Update Bootrom: an image file goes into the
// instrument's flash with XMODEM-1K, sent by a worker thread that reports to
// the dialog with WM_WORKER_NOTIFY.
#include "app/tarvel_dlg.h"

#include "platform/clock.h"
#include "transfer/xmodem.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

static_assert(tarvel::XMODEM_NOTIFY_LOG_LINE == NOTIFY_LOG_LINE);
static_assert(tarvel::XMODEM_NOTIFY_PROGRESS == NOTIFY_PROGRESS);

namespace {

constexpr std::uint32_t kFirmwareLimit = 0x100000; // 1 MiB of flash for the firmware
constexpr std::uint32_t kFirmwareMinimum = 0x10000;
constexpr std::uint32_t kBootromLimit = 0x10000;
// The instruments answer their update byte and ask for the transfer with a
// few bytes. A device that keeps talking beyond these bounds without the
// expected pause or start signal is not waited for any longer.
constexpr int kMaxReplyBytes = 4096;
constexpr std::uint64_t kMaxReplyWaitMs = 30000;
// OSK742 erases its flash after 'F' and cannot listen meanwhile.
constexpr std::uint32_t kEraseWaitMs = 7000;

const char* const kFilter = "BIN Files(.bin)|*.bin|All Files(.*)|*.*|";

void Post(CTarvelDlg& dlg, WPARAM code, LPARAM value = 0) { dlg.PostMessage(WM_WORKER_NOTIFY, code, value); }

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

// Reads bytes with the reply time-out until one read times out or a bound is
// reached. Returns the number of bytes read; only the last two are kept.
class ReplyReader {
public:
    explicit ReplyReader(CTarvelDlg& dlg) : m_dlg(dlg), m_start(plat::GetTickCount64()) {}

    // One byte; false on a time-out or once a bound is used up.
    bool Next()
    {
        if (m_count >= kMaxReplyBytes || plat::GetTickCount64() - m_start >= kMaxReplyWaitMs) {
            m_exhausted = true;
            return false;
        }
        std::uint8_t b = 0;
        if (m_dlg.m_port.ReadByteTimeout(static_cast<std::uint16_t>(m_dlg.m_replyTimeoutMs), &b) != 1)
            return false;
        m_last[0] = m_last[1];
        m_last[1] = b;
        ++m_count;
        return true;
    }
    int Count() const { return m_count; }
    bool Exhausted() const { return m_exhausted; }
    bool LastTwoAre(std::uint8_t b) const { return m_count >= 2 && m_last[0] == b && m_last[1] == b; }

private:
    CTarvelDlg& m_dlg;
    std::uint64_t m_start;
    int m_count = 0;
    bool m_exhausted = false;
    std::uint8_t m_last[2] = {0, 0};
};

// The instrument's answer to the update byte: at least one byte, then a pause.
bool InstrumentAnswered(CTarvelDlg& dlg)
{
    ReplyReader reader(dlg);
    while (reader.Next()) {
    }
    return reader.Count() > 0;
}

// Waits for "CC". False only when not a single byte came (no contact); a
// pause or a used-up bound after some bytes leaves the start to the sender,
// which waits for 'C' itself.
bool WaitForStartSignal(CTarvelDlg& dlg)
{
    ReplyReader reader(dlg);
    while (reader.Next()) {
        if (reader.LastTwoAre('C'))
            return true;
    }
    return reader.Count() > 0 || reader.Exhausted();
}

void FirmwareWorker(void* arg)
{
    CTarvelDlg& dlg = *static_cast<CTarvelDlg*>(arg);
    Post(dlg, NOTIFY_PROGRESS, 0);
    bool const osk742 = dlg.DeviceKind == KIND_OSK742;
    if (!osk742) {
        if (!InstrumentAnswered(dlg)) {
            Post(dlg, NOTIFY_COM_ERROR);
            Post(dlg, NOTIFY_UPLOAD_FINISHED);
            return;
        }
        dlg.m_port.WriteByte(dlg.m_updateCommand);
    }
    bool const contact = WaitForStartSignal(dlg);
    if (osk742 && !contact) {
        Post(dlg, NOTIFY_COM_ERROR);
        Post(dlg, NOTIFY_UPLOAD_FINISHED);
        return;
    }
    int const r = dlg.XmodemSend(dlg.m_transferBuffer, static_cast<int>(dlg.m_transferSize));
    if (r < 0)
        Post(dlg, NOTIFY_UPDATE_ERROR, r);
    else
        Post(dlg, NOTIFY_UPDATE_OK);
    Post(dlg, NOTIFY_UPLOAD_FINISHED); // the dialog frees the buffer: nothing may touch it after this
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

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

    if (!m_port.m_bReady) {
        OpenComPort();
        if (!m_port.m_bReady)
            return;
    }
    SetLogText("");

    CFileDialog fileDlg(TRUE, "bin", nullptr, OFN_HIDEREADONLY, kFilter, this);
    if (fileDlg.DoModal() != IDOK)
        return;
    SetLogText("Loading File: " + fileDlg.GetFileName() + "\r\n");
    UpdateWindow();

    std::string const path = fileDlg.GetPathName();
    File file(std::fopen(path.c_str(), "rb"));
    std::error_code ec;
    std::uintmax_t const length = file ? std::filesystem::file_size(path, ec) : 0;
    if (!file || ec) {
        CommandBox("Can't open File");
        return;
    }
    if ((firmware && length < kFirmwareMinimum) || (!firmware && length > kBootromLimit)) {
        CommandBox("Wrong Programming-File");
        return;
    }
    if (length > limit) {
        CommandBox("File size too large to fit in Flash");
        return;
    }

    m_transferSize = static_cast<std::uint32_t>(length);
    m_transferBuffer = new std::uint8_t[limit];
    if (std::fread(m_transferBuffer, 1, m_transferSize, file.get()) < m_transferSize) {
        delete[] m_transferBuffer;
        m_transferBuffer = nullptr;
        CommandBox("Error reading file");
        return;
    }

    int const modeByte = UpdateModeByte(DeviceKind);
    if (modeByte >= 0)
        m_port.WriteByte(modeByte);
    if (DeviceKind == KIND_OSK742) {
        AppendLogText("Erasing Flash...\r\n");
        UpdateWindow();
        plat::Sleep(kEraseWaitMs);
    }
    AppendLogText("Sending Data...\r\n");

    for (int id : {IDC_PROGRESS, IDC_PERCENT, IDC_STATUS})
        if (CWnd* w = GetDlgItem(id))
            w->ShowWindow(SW_SHOW);
    EnterBusy(CommandBusySet, 13);
    m_progress.SetRange32(0, static_cast<int>(m_transferSize));
    m_percentText = "  0 %";
    PushDialogData();
    UpdateWindow();

    m_hWorker = fw::BeginThread(FirmwareWorker, this);
    if (!m_hWorker)
        OnWorkerNotify(NOTIFY_UPLOAD_FINISHED, 0); // back to idle, buffer freed
}

void CTarvelDlg::OnUpdateFirmware()
{
    if (DeviceKind == KIND_MPEG4DECODER)
        UpdateDecoderRootFs();
    else
        UpdateFlash(true);
}

void CTarvelDlg::OnUpdateBootrom() { UpdateFlash(false); }
