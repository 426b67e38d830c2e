// The main dialog on the Win32 desktop, as real Windows dialogs (run under
// wine): controls where the template puts them, the About box from the button
// and from the system menu, the dialog keys and the close box, boxes that keep
// dispatching, the open-file dialog's filters and default extension, and
// minimising.
#include "app/resources.h"
#include "app/tarvel_dlg.h"
#include "support/temp_dir.h"
#include "support/two_ports.h"
#include "desktop/win32/win32_desktop.h"
#include "native_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using fw::win32::Win32Desktop;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

class Win32Dialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        fw::SetCurrentDesktop(&desk);
        dlg.m_enumeratePorts = testsupport::TwoNamedPorts;
        g_pMainDlg = &dlg;
        ASSERT_NE(dlg.BeginModal(), nullptr);
        window = Win32Desktop::NativeOf(dlg.m_hWnd);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        dlg.FinishModal();
        g_pMainDlg = nullptr;
        fw::SetCurrentDesktop(nullptr);
    }
    // The dialog's own loop until it ends, with a time limit that ends it with -1.
    int RunUntilEnded()
    {
        probe::Soon([this] { dlg.EndDialog(-1); }, 15000);
        desk.RunModalLoop(dlg.m_hWnd);
        return dlg.m_hWnd->result;
    }
    // Shows the About box by doing(), and checks it and presses its OK.
    void ExpectAboutBox(const std::function<void()>& doing)
    {
        bool seen = false;
        probe::Soon([&] {
            probe::Native about = probe::DialogOver(window, "Info about UPDATE");
            seen = about && probe::Text(probe::Item(about, IDC_ABOUT_VERSION)) == "V1.5";
            if (about)
                probe::Click(probe::Item(about, IDOK));
        });
        doing();
        EXPECT_TRUE(seen);
        EXPECT_EQ(probe::DialogOver(window, "Info about UPDATE"), nullptr);
        EXPECT_FALSE(dlg.m_hWnd->ended);
    }

    Win32Desktop desk;
    CTarvelDlg dlg;
    probe::Native window = nullptr;
};

TEST_F(Win32Dialog, ControlsSitAtTheTemplatePositionsInDialogUnits)
{
    EXPECT_EQ(probe::Text(window), "UPDATE");
    EXPECT_TRUE(probe::Visible(window));
    for (const ControlTemplate& c : MainDialogTemplate().controls) {
        SCOPED_TRACE(c.id);
        probe::Rect want = probe::DialogUnits(window, c.x, c.y, c.cx, c.cy);
        probe::Rect got = probe::ItemRect(window, c.id);
        if (c.kind == ControlKind::ComboBox)
            want.bottom = got.bottom; // the closed box; the template's height includes its list
        EXPECT_EQ(got, want);
        EXPECT_EQ(probe::Visible(probe::Item(window, c.id)), (c.style & WS_VISIBLE) != 0);
        if (c.kind == ControlKind::PushButton) {
            EXPECT_EQ(probe::Text(probe::Item(window, c.id)), c.text);
        }
    }
    EXPECT_THAT(probe::ComboItems(probe::Item(window, IDC_COMPORT)), ElementsAre("First port", "Second port"));
    EXPECT_EQ(probe::Text(probe::Item(window, IDC_COMPORT)), "First port");
}

TEST_F(Win32Dialog, AboutBoxFromTheButtonAndFromTheSystemMenu)
{
    auto menu = probe::SystemMenu(window);
    ASSERT_GE(menu.size(), 2u);
    EXPECT_THAT(std::vector(menu.end() - 2, menu.end()),
                ElementsAre(Pair("-", 0u), Pair("Inf&o \xC3\xBC" "ber KeldaUpdate...", 16u)));
    ExpectAboutBox([&] { probe::Click(probe::Item(window, IDC_ABOUT)); });
    ExpectAboutBox([&] { probe::SysCommand(window, 16); });
}

TEST_F(Win32Dialog, EnterInTheLogEndsWithOk)
{
    probe::PostKey(probe::Item(window, IDC_LOG), probe::kEnter);
    EXPECT_EQ(RunUntilEnded(), IDOK);
}

TEST_F(Win32Dialog, EscapeAndTheCloseBoxEndWithCancel)
{
    probe::PostKey(probe::Item(window, IDC_UPDATE_FIRMWARE), probe::kEscape);
    EXPECT_EQ(RunUntilEnded(), IDCANCEL);
    dlg.m_hWnd->ended = false;
    probe::SysCommand(window, probe::kClose);
    EXPECT_TRUE(dlg.m_hWnd->ended);
    EXPECT_EQ(dlg.m_hWnd->result, IDCANCEL);
    EXPECT_TRUE(probe::Visible(window)); // the framework, not the system, ends the dialog
}

TEST_F(Win32Dialog, MessageBoxKeepsDispatchingWhileOpen)
{
    std::atomic<bool> workerDone{false};
    std::thread worker;
    std::string caption, text;
    probe::Soon([&] {
        probe::Native box = probe::DialogOver(window, "ZEB_UPDATE");
        if (!box)
            return;
        caption = probe::Text(box);
        text = probe::Text(probe::Item(box, 0xFFFF));
        // A worker's window call is carried out while the box is open.
        worker = std::thread([&] {
            dlg.GetDlgItem(IDC_STATUS)->SetWindowText("from worker");
            workerDone = true;
        });
        probe::PumpUntil([&] { return workerDone.load(); });
        probe::Click(probe::Item(box, IDOK));
    });
    EXPECT_EQ(dlg.CommandBox("Update successful!"), IDOK);
    ASSERT_TRUE(worker.joinable());
    worker.join();
    EXPECT_EQ(caption, "ZEB_UPDATE");
    EXPECT_EQ(text, "Update successful!");
    EXPECT_EQ(probe::Text(probe::Item(window, IDC_STATUS)), "from worker");
}

TEST_F(Win32Dialog, FileDialogUsesTheFiltersAndAddsTheDefaultExtension)
{
    namespace fs = std::filesystem;
    testsupport::TempDir scratch("tarvel-win32-");
    fs::path const dir = scratch.Path();
    // The image the technician means, typed without its extension. (Windows'
    // open dialog adds the default extension when that file exists.)
    std::ofstream(dir / "backup.bin") << "image";
    std::vector<std::string> filters;
    probe::Soon([&] {
        probe::Native fd = probe::DialogOver(window, "Open");
        if (!fd)
            return;
        filters = probe::ComboItems(probe::Item(fd, 0x470)); // the file-type list
        probe::SetItemText(fd, 0x47C, "backup");             // the name, typed without an extension
        probe::Click(probe::Item(fd, IDOK));
    }, 1000);
    CFileDialog fileDlg(TRUE, "bin", "eeprom.bin", OFN_HIDEREADONLY, "EEPROM(.bin)|*.bin|All files|*.*|", &dlg);
    fileDlg.m_ofn.lpstrInitialDir = dir.string();
    ASSERT_EQ(fileDlg.DoModal(), IDOK);
    EXPECT_THAT(filters, ElementsAre("EEPROM(.bin)", "All files"));
    EXPECT_EQ(fs::path(fileDlg.GetPathName()), dir / "backup.bin");
}

TEST_F(Win32Dialog, MinimisingReachesTheDialog)
{
    probe::Minimise(window);
    EXPECT_TRUE(probe::PumpUntil([&] { return dlg.IsIconic() != FALSE; }));
}

} // namespace
