// What the dialog shows for each worker notification, on the script desktop:
// the log, the progress elements, the result boxes, the way back to idle,
// and the handler entered again while a result box is open.
#include "app/tarvel_dlg.h"
#include "desktop/script/script_desktop.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

const int kProgressElements[] = {IDC_PROGRESS, IDC_PERCENT, IDC_STATUS};
const int kOnlyInCommandSet[] = {IDC_UPDATE_BOOTROM, IDC_CALIBRATION, IDC_READ_EEPROM, IDC_EDIT_SERIALNUMBER,
                                 IDC_MEAS_PROTOCOL, IDC_UPDATE_EEPROM};
const int kInBothSets[] = {IDC_COMPORT, IDC_COMPORT_LABEL, IDC_DEVICE_LABEL, IDC_DEVICE, IDC_ABOUT, IDC_EXIT,
                           IDC_UPDATE_FIRMWARE};

struct NotifyTest : ::testing::Test {
    fw::ScriptDesktop desk;
    CTarvelDlg dlg;

    void SetUp() override
    {
        dlg.m_enumeratePorts = [](std::vector<SSerInfo>& ports, bool) { ports.clear(); };
        ASSERT_NE(desk.Open(dlg), nullptr);
    }
    void TearDown() override { EXPECT_TRUE(desk.Problems().empty()) << ::testing::PrintToString(desk.Problems()); }

    // The state in which a command leaves the dialog when it starts a worker.
    void StartTransfer(std::uint32_t size, const int* busy, int count)
    {
        dlg.m_transferSize = size;
        for (int id : kProgressElements)
            dlg.GetDlgItem(id)->ShowWindow(SW_SHOW);
        dlg.EnterBusy(busy, count);
        dlg.m_progress.SetRange32(0, static_cast<int>(size));
    }
    void Notify(WPARAM code, LPARAM value = 0)
    {
        dlg.PostMessage(WM_WORKER_NOTIFY, code, value);
        desk.Pump();
    }
    static LPARAM Line(const std::string& text) { return reinterpret_cast<LPARAM>(new std::string(text)); }

    bool AnyProgressVisible() const
    {
        for (int id : kProgressElements)
            if (desk.Visible(id))
                return true;
        return false;
    }
};

} // namespace

TEST_F(NotifyTest, ProgressShowsBarPercentAndStatus)
{
    struct Case {
        std::uint32_t size;
        LPARAM done;
        const char* percent;
        const char* status;
    };
    const Case cases[] = {
        {2048, 0, "  0 %", "Update Progress:  Uploading 0 of 2048 Bytes"},
        {2048, 1024, " 50 %", "Update Progress:  Uploading 1024 of 2048 Bytes"},
        {3000, 2999, " 99 %", "Update Progress:  Uploading 2999 of 3000 Bytes"},
        {2048, 2048, "100 %", "Update Progress:  Uploading 2048 of 2048 Bytes"},
        // Beyond 42,949,672 bytes done x 100 no longer fits into 32 bits.
        {50'000'000, 45'000'000, " 90 %", "Update Progress:  Uploading 45000000 of 50000000 Bytes"},
        // An empty boot-ROM file: complete from the start, no division by zero.
        {0, 0, "100 %", "Update Progress:  Uploading 0 of 0 Bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        StartTransfer(c.size, CommandBusySet, 13);
        Notify(NOTIFY_PROGRESS, c.done);
        EXPECT_EQ(desk.Position(IDC_PROGRESS), c.done);
        EXPECT_EQ(dlg.m_percentText, c.percent);
        EXPECT_EQ(desk.Text(IDC_PERCENT), c.percent) << "pushed into the percentage field";
        EXPECT_EQ(desk.Text(IDC_STATUS), c.status);
    }
}

TEST_F(NotifyTest, DeviceLinesAreAppendedAndScrolledToAndProgressRewritesTheLog)
{
    StartTransfer(1024, CommandBusySet, 13);
    dlg.SetLogText("Loading File: fw.bin\r\nSending Data...\r\n");
    dlg.m_logEdit.SendMessage(EM_SETSEL, 0, 7); // the user has selected the first word

    Notify(NOTIFY_LOG_LINE, Line("Flash programmed"));
    Notify(NOTIFY_LOG_LINE, 0); // nothing to show
    Notify(NOTIFY_LOG_LINE, Line("Ready:"));
    std::string const expected = "Loading File: fw.bin\r\nSending Data...\r\nFlash programmed\r\nReady:\r\n";
    EXPECT_EQ(desk.Text(IDC_LOG), expected) << "the user's selection is not replaced";
    // Scrolled to the end just before the last line went in; the edit keeps
    // its caret, after the new text, in view.
    EXPECT_EQ(desk.ScrolledToCaret(IDC_LOG), static_cast<int>(expected.size() - std::string("Ready:\r\n").size()));
    EXPECT_EQ(desk.EditSelection(IDC_LOG), std::make_pair(int(expected.size()), int(expected.size())));

    // Appended lines live only in the control: the next progress report
    // pushes m_logText back into the log.
    Notify(NOTIFY_PROGRESS, 1024);
    EXPECT_EQ(desk.Text(IDC_LOG), "Loading File: fw.bin\r\nSending Data...\r\n");
}

TEST_F(NotifyTest, ResultCodesLogAndShowTheirBox)
{
    struct Case {
        WPARAM code;
        LPARAM value;
        const char* log;
        const char* box;
    };
    const Case cases[] = {
        {NOTIFY_COM_ERROR, 0, "COM ERROR\r\n", "Communication Error"},
        {NOTIFY_UPDATE_ERROR, -6, "UPDATE ERROR\r\n", "Error during update"},
        {NOTIFY_UPDATE_OK, 0, "UPDATE OK\r\n", "Update successful!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        dlg.SetLogText("Sending Data...\r\n");
        desk.ExpectBox(c.box);
        Notify(c.code, c.value);
        EXPECT_EQ(desk.Text(IDC_LOG), std::string("Sending Data...\r\n") + c.log);
        ASSERT_FALSE(desk.Boxes().empty());
        const auto& box = desk.Boxes().back();
        EXPECT_EQ(box.caption, "ZEB_UPDATE");
        EXPECT_EQ(box.type, MB_OK) << "OK only, no icon";
        EXPECT_EQ(box.owner, dlg.m_hWnd);
    }
}

TEST_F(NotifyTest, UploadFinishedArrivesWhileTheResultBoxIsOpen)
{
    StartTransfer(4096, CommandBusySet, 13);
    dlg.m_transferBuffer = new std::uint8_t[4096];
    bool checkedWhileOpen = false;
    desk.ExpectBox("Communication Error", [&] {
        // The box's loop has dispatched the worker's last message already.
        EXPECT_EQ(dlg.m_transferBuffer, nullptr);
        EXPECT_FALSE(AnyProgressVisible());
        EXPECT_TRUE(desk.Enabled(IDC_EXIT));
        checkedWhileOpen = true;
    });
    // Posted from a worker thread, as the firmware worker does.
    std::thread worker([this] {
        dlg.PostMessage(WM_WORKER_NOTIFY, NOTIFY_COM_ERROR, 0);
        dlg.PostMessage(WM_WORKER_NOTIFY, NOTIFY_UPLOAD_FINISHED, 0);
    });
    worker.join();
    desk.Pump();
    EXPECT_TRUE(checkedWhileOpen);
    EXPECT_EQ(desk.Text(IDC_LOG), "COM ERROR\r\n");
}

TEST_F(NotifyTest, EachFinishEnablesItsOwnSet)
{
    // Upload finished: the command set, never Update LINUX; hidden buttons stay hidden.
    StartTransfer(10, CommandBusySet, 13);
    dlg.GetDlgItem(IDC_UPDATE_LINUX)->EnableWindow(FALSE);
    dlg.m_transferBuffer = new std::uint8_t[10];
    Notify(NOTIFY_UPLOAD_FINISHED);
    EXPECT_EQ(dlg.m_transferBuffer, nullptr);
    EXPECT_FALSE(AnyProgressVisible());
    for (int id : CommandBusySet)
        EXPECT_TRUE(desk.Enabled(id)) << id;
    EXPECT_FALSE(desk.Enabled(IDC_UPDATE_LINUX));
    EXPECT_FALSE(desk.Visible(IDC_READ_EEPROM)) << "enabling does not show";
    EXPECT_FALSE(desk.Visible(IDC_DEVICE));

    // Decoder finished: the Linux set only; the buffer is not the decoder's.
    StartTransfer(10, CommandBusySet, 13);
    dlg.EnterBusy(LinuxBusySet, 8);
    auto* buffer = new std::uint8_t[10];
    dlg.m_transferBuffer = buffer;
    Notify(NOTIFY_DECODER_FINISHED);
    EXPECT_EQ(dlg.m_transferBuffer, buffer);
    EXPECT_FALSE(AnyProgressVisible());
    EXPECT_TRUE(desk.Enabled(IDC_UPDATE_LINUX));
    for (int id : kInBothSets)
        EXPECT_TRUE(desk.Enabled(id)) << id;
    for (int id : kOnlyInCommandSet)
        EXPECT_FALSE(desk.Enabled(id)) << id;
}

TEST_F(NotifyTest, UnknownCodesChangeNothing)
{
    StartTransfer(100, CommandBusySet, 13);
    dlg.SetLogText("log\r\n");
    Notify(NOTIFY_PROGRESS, 50);
    for (WPARAM code : {WPARAM{0}, WPARAM{8}, WPARAM{0x1234}}) {
        Notify(code, 77);
        EXPECT_EQ(desk.Text(IDC_LOG), "log\r\n");
        EXPECT_EQ(desk.Position(IDC_PROGRESS), 50);
        EXPECT_EQ(desk.Text(IDC_PERCENT), " 50 %");
        EXPECT_TRUE(desk.Visible(IDC_PROGRESS));
        EXPECT_FALSE(desk.Enabled(IDC_EXIT));
    }
    EXPECT_TRUE(desk.Boxes().empty());
}
