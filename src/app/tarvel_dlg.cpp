// CTarvelDlg's shell: construction, data exchange, start-up, the message
// table, the COM-port and device lists, the About box, the exit paths, the
// minimised icon, the log and the busy sets.

#include "app/tarvel_dlg.h"

#include "app/about_dlg.h"
#include "app/resources.h"

#include <algorithm>
#include <chrono>
#include <utility>

CTarvelDlg* g_pMainDlg = nullptr;

const int CommandBusySet[13] = {IDC_ABOUT,         IDC_EXIT,        IDC_UPDATE_BOOTROM, IDC_CALIBRATION,
                                IDC_READ_EEPROM,   IDC_EDIT_SERIALNUMBER, IDC_MEAS_PROTOCOL, IDC_UPDATE_EEPROM,
                                IDC_UPDATE_FIRMWARE, IDC_COMPORT,    IDC_COMPORT_LABEL,  IDC_DEVICE_LABEL,
                                IDC_DEVICE};
const int LinuxBusySet[8] = {IDC_COMPORT, IDC_COMPORT_LABEL, IDC_DEVICE_LABEL, IDC_DEVICE,
                             IDC_ABOUT,   IDC_EXIT,          IDC_UPDATE_LINUX, IDC_UPDATE_FIRMWARE};

namespace {

constexpr const char* kCommandCaption = "ZEB_UPDATE";
constexpr int kProgressElements[] = {IDC_PROGRESS, IDC_PERCENT, IDC_STATUS};


// The name a port is listed under: its friendly name, which the enumeration
// completes; records left incomplete by a failed enumeration fall back to
// their port name or device path so that no entry is blank.
std::string ListName(const SSerInfo& port)
{
    if (!port.strFriendlyName.empty())
        return port.strFriendlyName;
    if (!port.strPortName.empty())
        return port.strPortName;
    return port.strDevicePath;
}

} // namespace

CTarvelDlg::CTarvelDlg(CWnd* parent) : CDialog(IDD_TARVEL_DIALOG, parent)
{
    RegisterTarvelResources();
    m_hIcon = fw::LoadIcon(IDR_MAINFRAME);
}

CTarvelDlg::~CTarvelDlg()
{
    StopWorker();
    DestroyWindow();
    // A buffer whose worker's last notification never arrived.
    delete[] m_transferBuffer;
    m_transferBuffer = nullptr;
    if (g_pMainDlg == this)
        g_pMainDlg = nullptr;
}

void CTarvelDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_DEVICE, m_deviceList);
    DDX_Control(pDX, IDC_COMPORT, m_portList);
    DDX_Text(pDX, IDC_PERCENT, m_percentText);
    DDX_Text(pDX, IDC_LOG, m_logText);
    DDX_Control(pDX, IDC_LOG, m_logEdit);
}

// One line per message; a handler that lives with its subsystem is listed
// here all the same.
const MessageMap* CTarvelDlg::GetMessageMap() const
{
    using T = CTarvelDlg;
    static const MessageMap map{
        nullptr,
        {
            msgmap::Message(WM_SYSCOMMAND, &T::OnSysCommand),
            msgmap::Message(WM_QUERYDRAGICON, &T::OnQueryDragIcon),
            msgmap::Command(CBN_SELCHANGE, IDC_COMPORT, &T::OnSelchangeComPort),
            msgmap::Command(CBN_DROPDOWN, IDC_COMPORT, &T::OnDropdownComPort),
            msgmap::Command(CBN_SELCHANGE, IDC_DEVICE, &T::OnSelchangeDevice),
            msgmap::Message(WM_PAINT, &T::OnPaint),
            msgmap::Command(BN_CLICKED, IDC_UPDATE_FIRMWARE, &T::OnUpdateFirmware),
            msgmap::Command(BN_CLICKED, IDC_UPDATE_BOOTROM, &T::OnUpdateBootrom),
            msgmap::Command(EN_VSCROLL, IDC_LOG, &T::OnLogVscroll),
            msgmap::Command(BN_CLICKED, IDC_UPDATE_EEPROM, &T::OnUpdateEeprom),
            msgmap::Command(BN_CLICKED, IDC_READ_EEPROM, &T::OnReadEeprom),
            msgmap::Command(BN_CLICKED, IDC_CALIBRATION, &T::OnCalibrationValues),
            msgmap::Command(BN_CLICKED, IDC_EXIT, &T::OnExit),
            msgmap::Command(BN_CLICKED, IDC_ABOUT, &T::OnAbout),
            msgmap::Command(BN_CLICKED, IDC_EDIT_SERIALNUMBER, &T::OnEditSerialnumber),
            msgmap::Command(BN_CLICKED, IDC_MEAS_PROTOCOL, &T::OnMeasProtocol),
            msgmap::Message(WM_WORKER_NOTIFY, &T::OnWorkerNotify),
            msgmap::Message(WM_CLOSE, &T::OnClose),
            msgmap::Message(WM_DESTROY, &T::OnDestroy),
            msgmap::Command(BN_CLICKED, IDC_UPDATE_LINUX, &T::OnUpdateLinux),
            msgmap::Message(WM_DECODER_CALL, &T::OnDecoderCall),
        },
    };
    return &map;
}

BOOL CTarvelDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    if (CMenu* sysMenu = GetSystemMenu(FALSE)) {
        std::string about = fw::LoadString(IDS_ABOUTBOX);
        if (!about.empty()) {
            sysMenu->AppendMenu(MF_SEPARATOR);
            sysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    try {
        m_enumeratePorts(m_aPorts, true);
    } catch (const std::exception& e) {
        // The ports found before the error stay usable.
        MessageBox(e.what(), "Error", MB_ICONSTOP);
    }
    m_portList.ResetContent();
    for (const SSerInfo& port : m_aPorts)
        m_portList.AddString(ListName(port));
    m_portList.SetCurSel(m_nPortIndex);

    for (int kind = 0; kind < tarvel::ModelCount(); ++kind)
        if (tarvel::ModelOf(kind).inDeviceList)
            m_deviceList.AddString(tarvel::ModelOf(kind).name);
    DeviceKind = KIND_KELDA517;
    m_deviceList.SetCurSel(0);

    m_pLogWnd = GetDlgItem(IDC_LOG);
    ShowDeviceButtons(KIND_KELDA517);
    if (m_startKind != KIND_KELDA517)
        StartWithDevice(m_startKind);
    return TRUE;
}

// The window started for another model: its kind, its list entry where the
// (hidden) list has one, its buttons, and its name in the title.
void CTarvelDlg::StartWithDevice(int kind)
{
    if (!tarvel::FindModel(kind))
        return;
    DeviceKind = kind;
    if (kind < m_deviceList.GetCount())
        m_deviceList.SetCurSel(kind);
    ShowDeviceButtons(kind);
    SetWindowText(GetWindowText() + " - " + tarvel::ModelOf(kind).name);
}

// ---------------------------------------------------------------- lists

void CTarvelDlg::OnSelchangeComPort()
{
    CloseComPort();
    m_nPortIndex = m_portList.GetCurSel();
    OpenComPort();
}

// The list is read again each time it drops down, so that an adapter plugged
// in after start-up can be chosen; the discovery probes as at start-up. The
// port this dialog holds open fails that probe (the open is exclusive), so
// it keeps its entry, and the selection stays on the port it was on.
void CTarvelDlg::OnDropdownComPort()
{
    std::vector<SSerInfo> found;
    try {
        m_enumeratePorts(found, true);
    } catch (const std::exception&) {
        return; // the list stays as it was
    }
    bool const selected = m_nPortIndex >= 0 && static_cast<std::size_t>(m_nPortIndex) < m_aPorts.size();
    std::string const path = selected ? m_aPorts[static_cast<std::size_t>(m_nPortIndex)].strDevicePath : "";
    auto const at = [&](const std::vector<SSerInfo>& ports) {
        return std::find_if(ports.begin(), ports.end(), [&](const SSerInfo& p) { return p.strDevicePath == path; });
    };
    if (selected && m_port.m_bReady && at(found) == found.end()) {
        std::size_t const place = std::min(static_cast<std::size_t>(m_nPortIndex), found.size());
        found.insert(found.begin() + static_cast<std::ptrdiff_t>(place), m_aPorts[static_cast<std::size_t>(m_nPortIndex)]);
    }
    m_aPorts = std::move(found);
    m_portList.ResetContent();
    for (const SSerInfo& port : m_aPorts)
        m_portList.AddString(ListName(port));
    auto const it = at(m_aPorts);
    m_nPortIndex = selected && it != m_aPorts.end() ? static_cast<int>(it - m_aPorts.begin()) : -1;
    m_portList.SetCurSel(m_nPortIndex);
}

void CTarvelDlg::OnSelchangeDevice()
{
    DeviceKind = m_deviceList.GetCurSel();
    // Kinds 0 and 1 get their start-up set back, whatever kind came before.
    ShowDeviceButtons(DeviceKind);
    SetLogText("");
}

void CTarvelDlg::ShowDeviceButtons(int kind)
{
    const tarvel::DeviceModel* model = tarvel::FindModel(kind);
    if (!model)
        return;
    const tarvel::ModelButtons& shown = model->buttons;
    std::pair<int, bool> const buttons[] = {
        {IDC_UPDATE_BOOTROM, shown.updateBootrom}, {IDC_READ_EEPROM, shown.readEeprom},
        {IDC_UPDATE_EEPROM, shown.updateEeprom},   {IDC_CALIBRATION, shown.calibration},
        {IDC_MEAS_PROTOCOL, shown.measProtocol},   {IDC_EDIT_SERIALNUMBER, shown.editSerialnumber},
        {IDC_UPDATE_LINUX, shown.updateLinux},
    };
    for (auto const& [id, show] : buttons) {
        if (id == IDC_EDIT_SERIALNUMBER && shown.keepsSerialnumberButton)
            continue;
        if (CWnd* button = GetDlgItem(id))
            button->ShowWindow(show ? SW_SHOW : SW_HIDE);
    }
}

// ---------------------------------------------------------------- About, exit, painting

void CTarvelDlg::OnAbout()
{
    CAboutDlg about;
    about.DoModal();
}

LRESULT CTarvelDlg::OnSysCommand(WPARAM id, LPARAM lParam)
{
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        OnAbout();
        return 0;
    }
    return DefWindowProc(WM_SYSCOMMAND, id, lParam);
}

void CTarvelDlg::OnExit()
{
    PullDialogData();
    EndDialog(IDOK);
}

LRESULT CTarvelDlg::OnClose(WPARAM wParam, LPARAM lParam) { return DefWindowProc(WM_CLOSE, wParam, lParam); }

LRESULT CTarvelDlg::OnDestroy(WPARAM wParam, LPARAM lParam)
{
    // Whichever way the dialog ends, a running worker stops before it goes.
    StopWorker();
    return DefWindowProc(WM_DESTROY, wParam, lParam);
}

LRESULT CTarvelDlg::OnPaint(WPARAM wParam, LPARAM lParam)
{
    if (!IsIconic())
        return DefWindowProc(WM_PAINT, wParam, lParam);
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    RECT rect;
    GetClientRect(&rect);
    int x = (rect.right - rect.left - SM_CXICON + 1) / 2;
    int y = (rect.bottom - rect.top - SM_CYICON + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
    return 0;
}

LRESULT CTarvelDlg::OnQueryDragIcon(WPARAM, LPARAM) { return reinterpret_cast<LRESULT>(m_hIcon); }

void CTarvelDlg::OnLogVscroll() {}

// ---------------------------------------------------------------- log, busy, boxes

CWnd* CTarvelDlg::LogWindow() { return m_pLogWnd ? m_pLogWnd : GetDlgItem(IDC_LOG); }

void CTarvelDlg::SetLogText(const std::string& text)
{
    m_logText = text;
    if (CWnd* log = LogWindow())
        log->SetWindowText(m_logText);
}

void CTarvelDlg::AppendLogText(const std::string& text)
{
    CWnd* log = LogWindow();
    if (log)
        m_logText = log->GetWindowText();
    m_logText += text;
    if (log)
        log->SetWindowText(m_logText);
}

void CTarvelDlg::EnterBusy(const int* ids, int count)
{
    for (int i = 0; i < count; ++i)
        if (CWnd* w = GetDlgItem(ids[i]))
            w->EnableWindow(FALSE);
}

void CTarvelDlg::LeaveBusy(const int* ids, int count)
{
    for (int i = 0; i < count; ++i)
        if (CWnd* w = GetDlgItem(ids[i]))
            w->EnableWindow(TRUE);
    for (int id : kProgressElements)
        if (CWnd* w = GetDlgItem(id))
            w->ShowWindow(SW_HIDE);
}

int CTarvelDlg::CommandBox(const std::string& text) { return MessageBox(text, kCommandCaption, MB_OK); }

// ---------------------------------------------------------------- the worker

void CTarvelDlg::StartWorker(void (*worker)(void*), const int* busy, int count, WPARAM finished)
{
    for (int id : kProgressElements)
        if (CWnd* w = GetDlgItem(id))
            w->ShowWindow(SW_SHOW);
    EnterBusy(busy, count);
    UpdateWindow();
    m_hWorker = fw::BeginThread(worker, this);
    if (!m_hWorker)
        OnWorkerNotify(finished, 0);
}

bool CTarvelDlg::WorkerRunning() const { return fw::ThreadRunning(m_hWorker); }

void CTarvelDlg::StopWorker()
{
    if (!m_hWorker)
        return;
    if (fw::ThreadRunning(m_hWorker)) {
        m_port.Abort();
        // The worker may be waiting for the UI thread (a box, the log text):
        // carry such calls out, and answer its boxes without a person.
        fw::QuietOtherThreads quiet;
        while (fw::ThreadRunning(m_hWorker)) {
            fw::DispatchSentCalls();
            fw::WaitForSentCalls(std::chrono::milliseconds(10));
        }
    }
    fw::JoinThread(m_hWorker);
    m_hWorker.reset();
}
