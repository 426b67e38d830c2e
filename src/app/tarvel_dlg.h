// CTarvelDlg: the tool's one window (dialog template 129) and the commands
// behind its buttons. The handlers of each command live beside their
// subsystem (operations/, decoder/); this class only gathers them.
#pragma once

#include "app/device_models.h"
#include "app/resource.h"
#include "framework/framework.h"
#include "platform/sim_registry.h"
#include "serial/enum_ports.h"
#include "serial/serial_port.h"
#include "transfer/ymodem.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvel {
class InStream;
class InArray;
class InFile;
} // namespace tarvel

// The private message by which workers report to the dialog.
constexpr UINT WM_WORKER_NOTIFY = WM_APP + 0x10;
enum : WPARAM {
    NOTIFY_LOG_LINE = 1,
    NOTIFY_COM_ERROR = 2,
    NOTIFY_UPDATE_ERROR = 3,
    NOTIFY_UPDATE_OK = 4,
    NOTIFY_PROGRESS = 5,
    NOTIFY_UPLOAD_FINISHED = 6,
    NOTIFY_DECODER_FINISHED = 7,
};
// Sent (never posted) by the decoder worker to change the dialog's log and
// progress state on the UI thread; lParam points to a std::function<void()>.
constexpr UINT WM_DECODER_CALL = WM_APP + 0x11;
// Caption of the Yes/No question asked before the stand-in download program
// goes to a port that is not a simulated device.
constexpr const char* STAND_IN_CAPTION = "STAND-IN DOWNLOAD PROGRAM";

class CTarvelDlg : public CDialog {
public:
    explicit CTarvelDlg(CWnd* parent = nullptr);
    ~CTarvelDlg() override;

    using InStream = tarvel::InStream;
    using InArray = tarvel::InArray;
    using InFile = tarvel::InFile;

    // ---- members, in the order the commands know them
    CSerialPort m_port;
    int m_updateCommand = 0;
    std::uint8_t* m_transferBuffer = nullptr;
    std::uint32_t m_transferSize = 0;
    std::uint32_t m_replyTimeoutMs = 1000;
    CProgressCtrl m_progress;
    CComboBox m_deviceList;
    CComboBox m_portList;
    std::string m_percentText;
    CWnd* m_pLogWnd = nullptr;
    std::string m_logText;
    HICON m_hIcon = nullptr;
    std::uint8_t m_ignoreNak = 0;
    int m_nPortIndex = 0;
    int DeviceKind = 0;
    std::vector<SSerInfo> m_aPorts;
    std::shared_ptr<fw::ThreadHandle> m_hWorker;
    CEdit m_logEdit;
    std::string m_downloadPath;
    std::uint32_t m_downloadAddress = 0;
    // The model the window starts with (tarvel --device); the template's
    // KELDA517 unless asked otherwise.
    int m_startKind = KIND_KELDA517;
    // How OnInitDialog finds the ports: EnumerateSerialPorts, or a test's fake.
    std::function<void(std::vector<SSerInfo>&, bool)> m_enumeratePorts = EnumerateSerialPorts;
    // Whether a device path leads to a simulated device, where the decoder
    // update sends the stand-in download program without asking. A caller
    // that runs a simulator of its own adds that simulator's port.
    std::function<bool(const std::string&)> m_isSimulatedPort = plat::IsSimulatedPort;
    // The YMODEM sender and its state (m_blockNumber, m_useCrc, ...).
    tarvel::YmodemSender m_ymodem{m_port, m_ignoreNak};

    // ---- shell
    BOOL OnInitDialog() override;
    // The log edit: the one the log was attached to, else IDC_LOG; nullptr
    // before the window has one.
    CWnd* LogWindow();
    // m_logText = text, and the log edit shows it.
    void SetLogText(const std::string& text);
    // Appends text to what the log edit shows (m_logText when there is no
    // edit yet).
    void AppendLogText(const std::string& text);
    void PushDialogData() { UpdateData(FALSE); }
    void PullDialogData() { UpdateData(TRUE); }
    void EnterBusy(const int* ids, int count);
    void LeaveBusy(const int* ids, int count);
    void ShowDeviceButtons(int kind);
    // Selects kind as the window's model: its buttons, and its name in the title.
    void StartWithDevice(int kind);
    // A modal box owned by the dialog with the commands' caption "ZEB_UPDATE".
    int CommandBox(const std::string& text);
    // Starts worker(this) with the progress elements shown and the count
    // controls of busy disabled, repainted before it runs. When the thread
    // cannot start, OnWorkerNotify(finished) takes the dialog back to idle.
    void StartWorker(void (*worker)(void*), const int* busy, int count, WPARAM finished);
    // True while a worker thread runs.
    bool WorkerRunning() const;
    // Stops a running worker (its port I/O fails at once) and waits for it.
    void StopWorker();

    // ---- serial link
    void OpenComPort();
    // Opens the port for the instruments unless it is open already; true
    // when it is open.
    bool PortReady();
    // DrainInputFast before a command, on the UI thread. False, with the
    // port's words in the log, when the line did not go quiet within the
    // drain's bounds: the command then ends with its communication error.
    bool InputDrained();
    void OpenComPortHighSpeed();
    void CloseComPort();

    // ---- worker notifications
    LRESULT OnWorkerNotify(WPARAM code, LPARAM value);

    // ---- firmware and boot ROM
    void UpdateFlash(bool firmware);
    int XmodemSend(const std::uint8_t* data, int length);

    // ---- EEPROM, calibration, measurement protocol, serial number
    void ReadEeprom();
    void UpdateEeprom();
    // Fills buffer with up to count (at most 65,535) bytes, each awaited for
    // one read window, showing the progress; reads one byte more after the
    // last and drops it. Returns the bytes stored, 0 if none came.
    int ReceiveBlock(std::uint8_t* buffer, int count);
    void ReadCalibrationValues();
    void ReadMeasProtocol();
    // The instrument's serial number, or -1 when the port cannot be made
    // ready, the line does not go quiet before the request, or the reply is
    // not a leading byte, exactly five digits and EOT.
    int ReadSerialNumber();
    // Sends g_sernumDlg's number as its five digits ('N', a pause, STX, the
    // digits, EOT); sends nothing unless it is in 10000..99999. True when
    // every byte was written; false when the port could not be opened (its
    // boxes are shown) or a write failed (nothing more is sent).
    bool SendSerialNumber();

    // ---- decoder board
    void UpdateDecoderKernel();
    void UpdateDecoderRootFs();
    int WaitForLine(const char* text);
    // 1 when the boot-loader batch timed out, else 0.
    int YmodemSendBootLoader();
    // The image batch's result (0 or negative); nothing is sent when the file
    // cannot be opened or is 4 GiB or more.
    int YmodemSendFile(const std::string& path);
    // WM_DECODER_CALL: runs *(std::function<void()>*)lParam on the UI thread.
    LRESULT OnDecoderCall(WPARAM, LPARAM fn);

    // ---- handlers
    void OnSelchangeComPort();
    void OnDropdownComPort();
    void OnSelchangeDevice();
    void OnAbout();
    void OnExit();
    void OnUpdateFirmware();
    void OnUpdateBootrom();
    void OnReadEeprom();
    void OnUpdateEeprom();
    void OnCalibrationValues();
    void OnMeasProtocol();
    void OnEditSerialnumber();
    void OnUpdateLinux();
    void OnLogVscroll();
    LRESULT OnSysCommand(WPARAM id, LPARAM lParam);
    LRESULT OnQueryDragIcon(WPARAM, LPARAM);
    LRESULT OnPaint(WPARAM, LPARAM);
    LRESULT OnClose(WPARAM, LPARAM);
    LRESULT OnDestroy(WPARAM, LPARAM);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    const MessageMap* GetMessageMap() const override;
};

// The running main dialog; code outside the dialog reaches the port through it.
extern CTarvelDlg* g_pMainDlg;

// Control sets that a running command disables.
extern const int CommandBusySet[13];
extern const int LinuxBusySet[8];
