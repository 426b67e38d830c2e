// The dialog's open and close routines on the script desktop: the line
// settings they set, the boxes of each failure in order, the reason in the
// log, and an index outside the port list.
#include "serial/pty_pair.h"
#include "support/dialog_harness.h"
#include "support/scripted_peer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace plat;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::ScriptedPeer;

namespace {

struct ComPortTest : ::testing::Test {
    ScriptedPeer peer;
    // Members are built in declaration order, so the peer exists before the virtual line that
    // takes it, and the line exists before the harness reads its path.
    VirtualLine line{peer};
    // The harness starts with a one-entry port list that points at the virtual line.
    testsupport::DialogHarness h{{testsupport::Port(line.Path(), "Test port (virtual)")}};
    fw::ScriptDesktop& desk = h.desk;
    CTarvelDlg& dlg = h.dlg;

    // TearDown also runs after tests that closed the port themselves, so in those CloseComPort is
    // called a second time on an already closed port.
    void TearDown() override { dlg.CloseComPort(); }
    // One port in the list, selected.
    void Select(const std::string& path)
    {
        // Replaces the whole list, so whatever the harness or an earlier step put there is gone,
        // and index 0 selects the new entry.
        dlg.m_aPorts = {testsupport::Port(path, "Test port (" + path + ")")};
        dlg.m_nPortIndex = 0;
    }
    // Pairs each recorded box's text with whether it had an owner window, so both the order and
    // the ownership can be checked with one matcher.
    std::vector<std::pair<std::string, bool>> BoxesWithOwner() const
    {
        std::vector<std::pair<std::string, bool>> out;
        for (const auto& b : desk.Boxes())
            out.emplace_back(b.text, b.owner != nullptr);
        return out;
    }
};

} // namespace

TEST_F(ComPortTest, OpenRoutinesSetTheLineOfInstrumentsOrOfTheDecoderBoard)
{
    struct Case {
        const char* name;
        bool highSpeed;
        DWORD baud;
        BYTE parity;
    };
    Case const cases[] = {
        {"instruments", false, 38400, EVENPARITY},
        {"decoder board", true, 115200, NOPARITY},
    };
    // Selected once for both cases; each case closes the port at its end, so the second open
    // starts from a closed line.
    Select(line.Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.highSpeed)
            dlg.OpenComPortHighSpeed();
        else
            dlg.OpenComPort();
        EXPECT_TRUE(dlg.m_port.m_bReady);
        DCB const set = line.State();
        EXPECT_EQ(set.BaudRate, c.baud);
        EXPECT_EQ(set.ByteSize, 8);
        EXPECT_EQ(set.Parity, c.parity);
        EXPECT_EQ(set.StopBits, ONESTOPBIT);
        EXPECT_EQ(dcb::fParity(set.flags), 0u); // received parity is not checked
        // With a multiplier of 100 and a constant of 0, a read's total timeout grows with its
        // length: a 10-byte read may wait up to 1000 ms.
        EXPECT_EQ(dlg.m_port.m_timeouts.ReadTotalTimeoutMultiplier, 100u);
        EXPECT_EQ(dlg.m_port.m_timeouts.ReadTotalTimeoutConstant, 0u);
        dlg.CloseComPort();
        EXPECT_FALSE(dlg.m_port.m_bReady);
        EXPECT_FALSE(line.IsOpen());
    }
    EXPECT_THAT(desk.Problems(), IsEmpty());
}

TEST_F(ComPortTest, AnIndexOutsideTheListOpensNothing)
{
    // -1 is below the range, 1 equals the size of the one-entry list, and 7 is far beyond it; each
    // must produce the same box.
    for (int index : {-1, 1, 7}) {
        Select(line.Path());
        dlg.m_nPortIndex = index;
        desk.ExpectBox("Invalid argument: no serial port is selected");
        dlg.OpenComPort();
        EXPECT_FALSE(dlg.m_port.m_bReady);
        EXPECT_FALSE(line.IsOpen());
    }
    // With an empty list even index 0 is outside it; the high-speed routine must refuse it in the
    // same way.
    dlg.m_aPorts.clear();
    dlg.m_nPortIndex = 0;
    desk.ExpectBox("Invalid argument: no serial port is selected");
    dlg.OpenComPortHighSpeed();
    EXPECT_FALSE(line.IsOpen());
    EXPECT_THAT(desk.Problems(), IsEmpty());
}

TEST_F(ComPortTest, APortHeldElsewhereShowsThreeBoxesAndLogsWhy)
{
    Select(line.Path());
    // A share mode of 0 asks for exclusive access, so while this handle is open the dialog's own
    // open of the same path fails.
    HANDLE other = CreateFileA(line.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // The three boxes are announced in the order they must appear: the failed open, the port's
    // failed state query, and the dialog's configure failure.
    desk.ExpectBox("Can't open com port");
    desk.ExpectBox("GetCommState Error");
    desk.ExpectBox("Cannot Configure Communication Port");
    dlg.OpenComPort();
    EXPECT_FALSE(dlg.m_port.m_bReady);
    // The dialog owns its own boxes; the port's box has no owner.
    EXPECT_THAT(BoxesWithOwner(), ElementsAre(std::pair<std::string, bool>{"Can't open com port", true},
                                              std::pair<std::string, bool>{"GetCommState Error", false},
                                              std::pair<std::string, bool>{"Cannot Configure Communication Port", true}));
    for (const auto& b : desk.Boxes()) {
        EXPECT_EQ(b.caption, "Error");
        // MB_ICONMASK strips the button bits, so only the icon is compared.
        EXPECT_EQ(b.type & MB_ICONMASK, MB_ICONHAND);
    }
    EXPECT_THAT(dlg.m_logText, HasSubstr("in use by another program"));
    EXPECT_THAT(desk.Problems(), IsEmpty());
    CloseHandle(other);
}

TEST_F(ComPortTest, FailedTimeoutsCloseThePortAndLogWhy)
{
    Select(line.Path());
    // Only the fourth flag is set, and the boxes expected below name the timeouts call, so only
    // that step of the next open fails.
    line.FailNext(false, false, false, true);
    desk.ExpectBox("StCommTimeouts function failed");
    desk.ExpectBox("Cannot Configure Communication Timeouts");
    dlg.OpenComPort();
    EXPECT_FALSE(dlg.m_port.m_bReady);
    EXPECT_FALSE(line.IsOpen());
    // The port's box and the dialog's box differ in caption, which tells them apart in the
    // recorded order.
    EXPECT_EQ(desk.Boxes().at(0).caption, "Com Port Error");
    EXPECT_EQ(desk.Boxes().at(1).caption, "Error");
    EXPECT_THAT(dlg.m_logText, HasSubstr("SetCommTimeouts"));
    EXPECT_THAT(desk.Problems(), IsEmpty());

    // The next open starts afresh.
    dlg.OpenComPort();
    // The scripted failure applies to one open only, so a plain retry succeeds and leaves the port
    // ready.
    EXPECT_TRUE(dlg.m_port.m_bReady);
}

#ifndef _WIN32
TEST_F(ComPortTest, APseudoTerminalHeldByAnotherProgramShowsTheThreeBoxes)
{
    // A real pseudo-terminal instead of the virtual line, so the exclusive hold goes through the
    // platform's own device.
    testsupport::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    HANDLE other = CreateFileA(pty.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
    // On failure the platform's error text is printed, to show why the slave could not be opened.
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastErrorText();
    Select(pty.SlavePath());
    desk.ExpectBox("Can't open com port");
    desk.ExpectBox("GetCommState Error");
    desk.ExpectBox("Cannot Configure Communication Port");
    dlg.OpenComPort();
    EXPECT_FALSE(dlg.m_port.m_bReady);
    EXPECT_THAT(dlg.m_logText, HasSubstr("in use by another program"));
    EXPECT_THAT(desk.Problems(), IsEmpty());

    CloseHandle(other);
    // Once the other handle is closed, the same path opens and the port becomes ready.
    dlg.OpenComPort(); // free again
    EXPECT_TRUE(dlg.m_port.m_bReady);
}
#endif
