// CTarvelApp::InitInstance: the socket start-up check, then the main dialog
// with the ports the real enumeration finds (on a scripted discovery backend).

#include "app/tarvel_app.h"
#include "app/tarvel_dlg.h"
#include "desktop/script/script_desktop.h"
#include "platform/sockets.h"
#include "ports/fake_discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// This is the exact box text InitInstance must show when socket start-up fails.
const char* const kSocketsFailed = "Fehler beim Initialisieren der Windows-Sockets.";

TEST(AppStart, SocketStartUpFailureShowsString103AndEndsWithoutAWindow)
{
    struct Case {
        int error;
        plat::WORD version;
    };
    // Each case makes start-up fail. Either an error code comes with no version, or start-up
    // succeeds but reports version 2.2 or 1.0, which InitInstance also refuses.
    for (Case c : {Case{10091, 0}, Case{0, plat::MAKEWORD(2, 2)}, Case{0, plat::MAKEWORD(1, 0)}}) {
        fw::ScriptDesktop desk;
        CTarvelApp app;
        // Counting the open start-ups before the case lets the check at the end show that a
        // start-up which succeeded with a refused version was closed again.
        int openBefore = plat::SocketStartupsOpen();
        plat::ScopedSocketStartup forced(c.error, c.version);
        desk.ExpectBox(kSocketsFailed);
        EXPECT_FALSE(app.InitInstance());
        EXPECT_THAT(desk.Dialogs(), IsEmpty());
        ASSERT_EQ(desk.Boxes().size(), 1u);
        // No window exists yet, so the box has no owner and takes the application's name as its
        // caption.
        EXPECT_EQ(desk.Boxes()[0].caption, app.m_pszAppName);
        EXPECT_EQ(desk.Boxes()[0].owner, nullptr);
        EXPECT_EQ(plat::SocketStartupsOpen(), openBefore); // a wrong version is cleaned up
        EXPECT_THAT(desk.Problems(), IsEmpty());
    }
}

TEST(AppStart, RunsTheMainDialogWithThePortsFoundAndEndsWithIt)
{
    testsupport::FakeDiscovery discovery;
    discovery.interfaces = {{"\\\\?\\acpi#pnp0501#2", std::string("Communications Port (COM2)"), std::string("Communications Port"), {}},
                            {"\\\\?\\usb#vid_0403#1", std::string("USB Serial Port (COM7)"), std::string("USB Serial Port"), {}},
                            {"\\\\?\\acpi#pnp0501#1", std::string("Communications Port (COM1)"), std::string("Communications Port"), {}}};
    // The USB port cannot be opened, so the probe drops it and only the two ACPI ports remain.
    discovery.unopenable = {"\\\\?\\usb#vid_0403#1"}; // busy: left out by the probe
    plat::ScopedDiscovery scoped(discovery);

    fw::ScriptDesktop desk;
    CTarvelApp app;
    bool ran = false;
    desk.OnDialog(IDD_TARVEL_DIALOG, [&](fw::ScriptDesktop& d, HWND dialog) {
        ran = true;
        EXPECT_EQ(g_pMainDlg, dialog->object);
        EXPECT_EQ(app.m_pMainWnd, g_pMainDlg);
        EXPECT_EQ(g_pMainDlg->m_nPortIndex, 0);
        // The list keeps discovery order, COM2 before COM1, showing each port's friendly name. The
        // first entry is selected and m_nPortIndex is 0.
        EXPECT_THAT(d.Items(IDC_COMPORT), ElementsAre("Communications Port (COM2)", "Communications Port (COM1)"));
        EXPECT_EQ(d.Selection(IDC_COMPORT), 0);
        d.Click(IDC_EXIT);
    });
    // InitInstance returns false even after a normal run, once the main dialog has ended. On the
    // way out it clears both the main-window pointer and g_pMainDlg.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(ran);
    EXPECT_EQ(g_pMainDlg, nullptr);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_THAT(desk.Problems(), IsEmpty());
}

} // namespace
