// The main dialog on the script desktop: start-up state, device kinds, busy
// sets, the About box, the exit paths, the minimised icon, the log, the
// COM-port list, and closing while a worker runs.

#include "app/about_dlg.h"
#include "app/resources.h"
#include "support/dialog_harness.h"

#include "platform/virtual_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::DialogHarness;
using testsupport::Port;

namespace {

// Every button and list whose visibility a kind or the busy state touches.
const int kButtons[] = {IDC_UPDATE_FIRMWARE, IDC_UPDATE_BOOTROM, IDC_READ_EEPROM,  IDC_UPDATE_EEPROM,
                        IDC_CALIBRATION,     IDC_MEAS_PROTOCOL,  IDC_EDIT_SERIALNUMBER, IDC_UPDATE_LINUX,
                        IDC_EXIT,            IDC_ABOUT};

std::set<int> VisibleButtons(const fw::ScriptDesktop& desk)
{
    std::set<int> shown;
    for (int id : kButtons)
        if (desk.Visible(id))
            shown.insert(id);
    return shown;
}

TEST(MainDialog, StartUpState)
{
    DialogHarness h({Port("/dev/ttyUSB0", "USB Serial (COM5)"), Port("/dev/ttyS1", "Communications Port (COM2)")});
    auto& d = h.desk;
    EXPECT_EQ(d.Caption(), "UPDATE");
    EXPECT_EQ(VisibleButtons(d), (std::set<int>{IDC_UPDATE_FIRMWARE, IDC_UPDATE_BOOTROM, IDC_EXIT, IDC_ABOUT}));
    EXPECT_EQ(d.Text(IDC_UPDATE_FIRMWARE), "Update Firmware");
    EXPECT_EQ(d.Text(IDC_UPDATE_BOOTROM), "Update Bootrom");
    for (int id : {IDC_DEVICE, IDC_DEVICE_LABEL, IDC_PROGRESS, IDC_PERCENT, IDC_STATUS})
        EXPECT_FALSE(d.Visible(id)) << id;
    EXPECT_TRUE(d.Visible(IDC_COMPORT));
    EXPECT_EQ(d.Text(IDC_LOG), "");
    EXPECT_THAT(d.Items(IDC_COMPORT), ElementsAre("USB Serial (COM5)", "Communications Port (COM2)"));
    EXPECT_EQ(d.Selection(IDC_COMPORT), 0);
    EXPECT_THAT(d.Items(IDC_DEVICE), ElementsAre("KELDA517", "KELDA518"));
    EXPECT_EQ(d.Selection(IDC_DEVICE), 0);
    EXPECT_EQ(h.dlg.DeviceKind, KIND_KELDA517);
    EXPECT_FALSE(h.dlg.m_port.m_bReady); // not opened at start-up
    EXPECT_EQ(h.dlg.m_pLogWnd, h.dlg.GetDlgItem(IDC_LOG));

    ASSERT_EQ(d.SystemMenu().size(), 2u);
    EXPECT_EQ(d.SystemMenu()[0].flags, MF_SEPARATOR);
    EXPECT_EQ(d.SystemMenu()[1].id, 16u);
    EXPECT_EQ(d.SystemMenu()[1].text, "Inf&o über KeldaUpdate...");
    EXPECT_EQ(h.hwnd->bigIcon, fw::LoadIcon(IDR_MAINFRAME));
    EXPECT_EQ(h.hwnd->smallIcon, fw::LoadIcon(IDR_MAINFRAME));
    EXPECT_NE(h.dlg.m_hIcon, nullptr);
    EXPECT_THAT(d.Problems(), IsEmpty());
}

TEST(MainDialog, NoPortsLeavesTheListEmptyWithNothingSelected)
{
    DialogHarness h;
    EXPECT_THAT(h.desk.Items(IDC_COMPORT), IsEmpty());
    EXPECT_EQ(h.desk.Selection(IDC_COMPORT), -1);
    EXPECT_THAT(h.desk.Problems(), IsEmpty());
}

TEST(MainDialog, EnumerationErrorIsShownAndThePortsFoundSoFarAreListed)
{
    // The box comes during OnInitDialog, so it is expected on a desktop made
    // before the dialog: build the harness pieces by hand.
    fw::ScriptDesktop d;
    CTarvelDlg dlg;
    dlg.m_enumeratePorts = [](std::vector<SSerInfo>& found, bool) {
        found = {Port("/dev/ttyS0", ""), Port("/dev/ttyS1", "", "COM2")}; // not completed by the failed scan
        throw EnumerationError("SetupDiEnumDeviceInterfaces failed. (err=1f)");
    };
    d.ExpectBox("SetupDiEnumDeviceInterfaces failed. (err=1f)");
    ASSERT_NE(d.Open(dlg), nullptr);
    EXPECT_THAT(d.Items(IDC_COMPORT), ElementsAre("/dev/ttyS0", "COM2"));
    EXPECT_EQ(d.Selection(IDC_COMPORT), 0);
    ASSERT_EQ(d.Boxes().size(), 1u);
    EXPECT_EQ(d.Boxes()[0].type & MB_ICONMASK, MB_ICONSTOP);
    EXPECT_EQ(d.Boxes()[0].ownerTemplate, IDD_TARVEL_DIALOG);
    EXPECT_THAT(d.Problems(), IsEmpty());
    // The start-up went on: the device list and buttons are there.
    EXPECT_THAT(d.Items(IDC_DEVICE), ElementsAre("KELDA517", "KELDA518"));
    d.Finish(dlg);
}

struct KindRow {
    int kind;
    std::set<int> visible;
};

TEST(MainDialog, EachDeviceKindShowsItsButtonsAndClearsTheLog)
{
    const std::set<int> always{IDC_UPDATE_FIRMWARE, IDC_EXIT, IDC_ABOUT};
    auto with = [&](std::initializer_list<int> extra) {
        std::set<int> s = always;
        s.insert(extra);
        return s;
    };
    const KindRow rows[] = {
        {KIND_MPEG4DECODER, with({IDC_UPDATE_LINUX})},
        {KIND_KELDA517, with({IDC_UPDATE_BOOTROM})}, // back from kind 3: the start-up set again
        {KIND_OSK742, with({IDC_READ_EEPROM, IDC_UPDATE_EEPROM, IDC_CALIBRATION})},
        {KIND_KELDA518, with({IDC_UPDATE_BOOTROM})}, // back from kind 4
        {KIND_MPEG2DECODER, with({IDC_UPDATE_BOOTROM})},
        {KIND_OSK740, with({IDC_UPDATE_BOOTROM})},
    };
    DialogHarness h;
    // The device list offers two kinds; a test list with all six reaches the
    // others through the same selection handler.
    for (const char* extra : {"MPEG2", "MPEG4", "OSK742", "OSK740"})
        h.dlg.m_deviceList.AddString(extra);
    h.dlg.m_deviceList.ShowWindow(SW_SHOW);
    h.dlg.m_deviceList.EnableWindow(TRUE);
    for (const auto& row : rows) {
        h.dlg.SetLogText("something\r\n");
        ASSERT_TRUE(h.desk.SelectComboItem(IDC_DEVICE, row.kind));
        EXPECT_EQ(h.dlg.DeviceKind, row.kind);
        EXPECT_EQ(VisibleButtons(h.desk), row.visible) << "kind " << row.kind;
        EXPECT_EQ(h.desk.Text(IDC_LOG), "") << "kind " << row.kind;
        EXPECT_EQ(h.dlg.m_logText, "");
    }
}

TEST(MainDialog, StartedForAModelShowsItsButtonsAndItsNameInTheTitle)
{
    struct Start {
        int kind;
        const char* caption;
        std::set<int> visible;
        int listEntry; // the hidden device list's selection
    };
    const Start starts[] = {
        {KIND_KELDA517, "UPDATE", {IDC_UPDATE_FIRMWARE, IDC_UPDATE_BOOTROM, IDC_EXIT, IDC_ABOUT}, 0},
        {KIND_KELDA518, "UPDATE - KELDA518", {IDC_UPDATE_FIRMWARE, IDC_UPDATE_BOOTROM, IDC_EXIT, IDC_ABOUT}, 1},
        {KIND_OSK742,
         "UPDATE - OSK742",
         {IDC_UPDATE_FIRMWARE, IDC_READ_EEPROM, IDC_UPDATE_EEPROM, IDC_CALIBRATION, IDC_EXIT, IDC_ABOUT},
         0},
        {KIND_MPEG4DECODER, "UPDATE - MPEG4DECODER", {IDC_UPDATE_FIRMWARE, IDC_UPDATE_LINUX, IDC_EXIT, IDC_ABOUT}, 0},
    };
    for (const Start& s : starts) {
        DialogHarness h({}, {}, s.kind);
        EXPECT_EQ(h.desk.Caption(), s.caption);
        EXPECT_EQ(h.dlg.DeviceKind, s.kind);
        EXPECT_EQ(VisibleButtons(h.desk), s.visible) << s.caption;
        EXPECT_FALSE(h.desk.Visible(IDC_DEVICE)) << "the list stays hidden, as the template has it";
        EXPECT_EQ(h.desk.Selection(IDC_DEVICE), s.listEntry) << s.caption;
        EXPECT_THAT(h.desk.Problems(), IsEmpty());
    }
}

TEST(MainDialog, ShowDeviceButtonsIgnoresUnknownKindsAndLeavesSerialNumberAloneForStartUpKinds)
{
    DialogHarness h;
    auto before = VisibleButtons(h.desk);
    h.dlg.ShowDeviceButtons(6);
    h.dlg.ShowDeviceButtons(-1);
    EXPECT_EQ(VisibleButtons(h.desk), before);
    h.dlg.GetDlgItem(IDC_EDIT_SERIALNUMBER)->ShowWindow(SW_SHOW);
    h.dlg.ShowDeviceButtons(KIND_KELDA518);
    EXPECT_TRUE(h.desk.Visible(IDC_EDIT_SERIALNUMBER));
    h.dlg.ShowDeviceButtons(KIND_OSK740);
    EXPECT_FALSE(h.desk.Visible(IDC_EDIT_SERIALNUMBER));
}

TEST(MainDialog, BusySetsDisableExactlyTheirControlsAndLeavingHidesProgress)
{
    struct Case {
        const int* set;
        int count;
    };
    for (Case c : {Case{CommandBusySet, 13}, Case{LinuxBusySet, 8}}) {
        DialogHarness h;
        std::set<int> members(c.set, c.set + c.count);
        for (int id : {IDC_PROGRESS, IDC_PERCENT, IDC_STATUS})
            h.dlg.GetDlgItem(id)->ShowWindow(SW_SHOW);
        h.dlg.GetDlgItem(IDC_DEVICE)->EnableWindow(TRUE);
        h.dlg.GetDlgItem(IDC_DEVICE_LABEL)->EnableWindow(TRUE);
        h.dlg.EnterBusy(c.set, c.count);
        for (const auto& control : h.hwnd->children) {
            if (control->id != IDC_PERCENT) { // created disabled
                EXPECT_EQ(control->enabled, !members.count(control->id)) << control->id;
            }
        }
        EXPECT_FALSE(h.desk.Click(IDC_EXIT));
        h.dlg.LeaveBusy(c.set, c.count);
        for (int id : members)
            EXPECT_TRUE(h.desk.Enabled(id)) << id;
        for (int id : {IDC_PROGRESS, IDC_PERCENT, IDC_STATUS, IDC_DEVICE, IDC_DEVICE_LABEL})
            EXPECT_FALSE(h.desk.Visible(id)) << id;
    }
    EXPECT_THAT(std::set<int>(CommandBusySet, CommandBusySet + 13),
                ::testing::Not(::testing::Contains(IDC_UPDATE_LINUX)));
    EXPECT_THAT(std::set<int>(LinuxBusySet, LinuxBusySet + 8), ::testing::Contains(IDC_UPDATE_LINUX));
}

TEST(MainDialog, AboutBoxFromTheButtonAndFromTheSystemMenu)
{
    DialogHarness h;
    int shown = 0;
    auto script = [&](fw::ScriptDesktop& d, HWND about) {
        ++shown;
        EXPECT_EQ(d.Caption(), "Info about UPDATE");
        EXPECT_EQ(d.Text(IDC_ABOUT_VERSION), "V1.5");
        EXPECT_EQ(FindControl(about, IDC_ABOUT_ICON)->icon, fw::LoadIcon(IDR_MAINFRAME));
        EXPECT_EQ(about->parent, h.hwnd);
        d.Enter(); // the default button OK
    };
    h.desk.OnDialog(IDD_ABOUTBOX, script);
    h.desk.OnDialog(IDD_ABOUTBOX, script);
    h.desk.OnDialog(IDD_ABOUTBOX, script);
    EXPECT_TRUE(h.desk.Click(IDC_ABOUT));
    h.desk.SysCommand(16);
    h.desk.SysCommand(0x1F); // the low four bits do not count
    EXPECT_EQ(shown, 3);
    EXPECT_FALSE(h.desk.Ended());
    h.desk.SysCommand(SC_MINIMIZE); // other commands keep their default effect
    EXPECT_TRUE(h.hwnd->iconic);
    EXPECT_THAT(h.desk.Problems(), IsEmpty());
}

TEST(MainDialog, ExitPathsEndTheDialogWithTheirResults)
{
    struct Case {
        const char* name;
        std::function<void(fw::ScriptDesktop&)> act;
        int result;
    };
    const Case cases[] = {
        {"EXIT", [](fw::ScriptDesktop& d) { d.Click(IDC_EXIT); }, IDOK},
        {"Enter in the log", [](fw::ScriptDesktop& d) { d.Enter(IDC_LOG); }, IDOK},
        {"Escape", [](fw::ScriptDesktop& d) { d.Escape(); }, IDCANCEL},
        {"close box", [](fw::ScriptDesktop& d) { d.Close(); }, IDCANCEL},
    };
    for (const auto& c : cases) {
        DialogHarness h;
        h.desk.Type(IDC_LOG, "typed");
        c.act(h.desk);
        EXPECT_TRUE(h.desk.Ended()) << c.name;
        EXPECT_EQ(h.desk.Result(), c.result) << c.name;
        // OK pulls the texts from the controls; Cancel leaves the members alone.
        EXPECT_EQ(h.dlg.m_logText, c.result == IDOK ? "typed" : "") << c.name;
    }
}

TEST(MainDialog, EnterOnAFocusedButtonPressesIt)
{
    DialogHarness h;
    h.desk.OnDialog(IDD_ABOUTBOX, [](fw::ScriptDesktop& d, HWND) { d.Escape(); });
    h.desk.Enter(IDC_ABOUT);
    EXPECT_FALSE(h.desk.Ended());
    EXPECT_EQ(h.desk.Dialogs().size(), 1u);
}

TEST(MainDialog, MinimisedWindowPaintsItsIconCentred)
{
    DialogHarness h;
    auto normal = h.desk.Paint();
    EXPECT_EQ(normal.erased, 0);
    EXPECT_THAT(normal.icons, IsEmpty());

    struct Case {
        int w, h, x, y;
    };
    for (Case c : {Case{100, 60, 34, 14}, Case{33, 32, 1, 0}, Case{160, 27, 64, -2}}) {
        h.desk.Minimise(c.w, c.h);
        auto p = h.desk.Paint();
        EXPECT_EQ(p.erased, 1);
        ASSERT_EQ(p.icons.size(), 1u);
        EXPECT_EQ(p.icons[0].x, c.x);
        EXPECT_EQ(p.icons[0].y, c.y);
        EXPECT_EQ(p.icons[0].icon, h.dlg.m_hIcon);
    }
    EXPECT_EQ(h.dlg.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(h.dlg.m_hIcon));
}

TEST(MainDialog, AppendLogTextKeepsWhatTheUserTyped)
{
    DialogHarness h;
    h.dlg.SetLogText("Loading File: a.bin\r\n");
    EXPECT_EQ(h.desk.Text(IDC_LOG), "Loading File: a.bin\r\n");
    h.desk.SetText(IDC_LOG, h.desk.Text(IDC_LOG) + "note\r\n");
    h.dlg.AppendLogText("Sending Data...\r\n");
    EXPECT_EQ(h.desk.Text(IDC_LOG), "Loading File: a.bin\r\nnote\r\nSending Data...\r\n");
    EXPECT_EQ(h.dlg.m_logText, h.desk.Text(IDC_LOG));
}

TEST(MainDialog, CommandBoxIsOwnedByTheDialogWithTheCommandCaption)
{
    DialogHarness h;
    h.desk.ExpectBox("Communication Error");
    EXPECT_EQ(h.dlg.CommandBox("Communication Error"), IDOK);
    ASSERT_EQ(h.desk.Boxes().size(), 1u);
    EXPECT_EQ(h.desk.Boxes()[0].caption, "ZEB_UPDATE");
    EXPECT_EQ(h.desk.Boxes()[0].type, MB_OK);
    EXPECT_EQ(h.desk.Boxes()[0].owner, h.hwnd);
}

// A device that never answers.
class SilentPeer : public plat::VirtualPeer {
public:
    void OnHostBytes(const std::uint8_t*, std::size_t, std::uint64_t) override {}
    void OnTime(std::uint64_t) override {}
    std::uint64_t NextEventMs() const override { return UINT64_MAX; }
    std::size_t TakeOutput(std::uint8_t*, std::size_t) override { return 0; }
};

TEST(MainDialog, SelectingAPortClosesTheOldOneAndOpensTheNew)
{
    SilentPeer peerA, peerB;
    plat::VirtualLine a(peerA), b(peerB);
    DialogHarness h({Port(a.Path(), "A"), Port(b.Path(), "B"), Port("/nonexistent/tty", "gone")});
    ASSERT_TRUE(h.desk.SelectComboItem(IDC_COMPORT, 0));
    EXPECT_TRUE(a.IsOpen());
    EXPECT_EQ(a.State().BaudRate, 38400u);
    EXPECT_EQ(a.State().Parity, plat::EVENPARITY);
    ASSERT_TRUE(h.desk.SelectComboItem(IDC_COMPORT, 0)); // the same entry again: closed and opened again
    EXPECT_TRUE(a.IsOpen());
    ASSERT_TRUE(h.desk.SelectComboItem(IDC_COMPORT, 1));
    EXPECT_FALSE(a.IsOpen());
    EXPECT_TRUE(b.IsOpen());
    EXPECT_EQ(h.dlg.m_nPortIndex, 1);
    EXPECT_TRUE(h.desk.Boxes().empty()); // the handler itself shows nothing

    // A port that cannot be opened: the open routine's boxes, the old port closed.
    h.desk.ExpectBox("");
    h.desk.ExpectBox("");
    ASSERT_TRUE(h.desk.SelectComboItem(IDC_COMPORT, 2));
    EXPECT_FALSE(b.IsOpen());
    EXPECT_FALSE(h.dlg.m_port.m_bReady);
    EXPECT_EQ(h.dlg.m_nPortIndex, 2);
}

// The list is read anew, with the probe, each time it drops down: an adapter
// plugged in later appears, a port gone goes, and the selection stays on its
// port. The port the dialog holds open fails the probe (the open is
// exclusive) but keeps its entry.
TEST(MainDialog, DroppingDownTheComPortListReadsThePortsAgain)
{
    SilentPeer peerA, peerB;
    plat::VirtualLine a(peerA), b(peerB);
    std::vector<SSerInfo> present{Port(a.Path(), "A"), Port(b.Path(), "B")};
    DialogHarness h(present);
    h.dlg.m_enumeratePorts = [&](std::vector<SSerInfo>& found, bool probe) {
        EXPECT_TRUE(probe);
        found = present;
    };
    HWND const combo = fw::FindControl(h.hwnd, IDC_COMPORT);
    ASSERT_TRUE(h.desk.SelectComboItem(IDC_COMPORT, 1));

    present = {Port(a.Path(), "A"), Port("/dev/ttyUSB7", "USB adapter")};
    ASSERT_TRUE(fw::UserDropDown(combo));
    EXPECT_THAT(h.desk.Items(IDC_COMPORT), ElementsAre("A", "B", "USB adapter"));
    EXPECT_EQ(h.desk.Selection(IDC_COMPORT), 1);
    EXPECT_TRUE(b.IsOpen()); // the list opens and closes nothing

    ASSERT_TRUE(h.desk.SelectComboItem(IDC_COMPORT, 0));
    h.dlg.CloseComPort();
    present = {Port("/dev/ttyUSB7", "USB adapter"), Port(a.Path(), "A")};
    ASSERT_TRUE(fw::UserDropDown(combo));
    EXPECT_THAT(h.desk.Items(IDC_COMPORT), ElementsAre("USB adapter", "A"));
    EXPECT_EQ(h.desk.Selection(IDC_COMPORT), 1);
    EXPECT_EQ(h.dlg.m_nPortIndex, 1);

    // The selected port went away: nothing is selected, rather than another port.
    present = {Port("/dev/ttyUSB7", "USB adapter")};
    ASSERT_TRUE(fw::UserDropDown(combo));
    EXPECT_THAT(h.desk.Items(IDC_COMPORT), ElementsAre("USB adapter"));
    EXPECT_EQ(h.desk.Selection(IDC_COMPORT), -1);
    EXPECT_EQ(h.dlg.m_nPortIndex, -1);
    EXPECT_TRUE(h.desk.Boxes().empty());
}

// A worker as the commands start one: it blocks in a long read, then touches
// the dialog from its thread, asks for a box and posts its last notification.
std::atomic<bool> g_workerStarted, g_workerDone, g_windowThere;
std::atomic<int> g_boxAnswer;
void BlockingWorker(void* arg)
{
    auto& dlg = *static_cast<CTarvelDlg*>(arg);
    g_workerStarted = true;
    std::uint8_t b;
    dlg.m_port.ReadByteTimeout(60000, &b);
    dlg.GetDlgItem(IDC_STATUS)->SetWindowText("worker was here");
    g_windowThere = fw::IsWindow(dlg.m_hWnd) && dlg.GetDlgItem(IDC_STATUS)->GetWindowText() == "worker was here";
    g_boxAnswer = dlg.CommandBox("Communication Error");
    dlg.PostMessage(WM_WORKER_NOTIFY, NOTIFY_UPLOAD_FINISHED, 0);
    g_workerDone = true;
}

TEST(MainDialog, ClosingWhileAWorkerRunsStopsItBeforeTheDialogGoes)
{
    SilentPeer peer;
    plat::VirtualLine line(peer);
    g_workerStarted = g_workerDone = g_windowThere = false;
    g_boxAnswer = 0;
    DialogHarness h({Port(line.Path(), "A")});
    ASSERT_TRUE(h.desk.SelectComboItem(IDC_COMPORT, 0));
    h.dlg.EnterBusy(CommandBusySet, 13);
    h.dlg.m_hWorker = fw::BeginThread(BlockingWorker, &h.dlg);
    ASSERT_TRUE(h.desk.PumpUntil([] { return g_workerStarted.load(); }));
    EXPECT_TRUE(h.dlg.WorkerRunning());

    h.desk.Close(); // the close box is not disabled while busy
    // Destroying the window stops the worker (its 60-second read fails at
    // once); its last calls are carried out while the dialog waits, and its
    // box is answered without a person.
    EXPECT_EQ(h.desk.Finish(h.dlg), IDCANCEL);
    EXPECT_TRUE(g_workerDone);
    EXPECT_TRUE(g_windowThere);
    EXPECT_EQ(g_boxAnswer, IDOK);
    EXPECT_FALSE(h.dlg.WorkerRunning());
    EXPECT_TRUE(h.desk.Boxes().empty());
    h.desk.Pump(); // the notification posted to the gone window is dropped
    EXPECT_THAT(h.desk.Problems(), IsEmpty());
}

} // namespace
