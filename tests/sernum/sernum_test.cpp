// EditSerialnumber against the simulated instruments, on the virtual line
// and through the termios backend on a pseudo-terminal: the replies the tool
// takes or refuses, the serial-number dialog and its keys, and the bytes that
// set a new number in the instrument.
#include "support/instrument_suite.h"
#include "support/scripted_peer.h"
#include "support/virtual_instrument.h"

#include "operations/sernum_dlg.h"

#include <algorithm>

using namespace testsupport;

namespace {

// These frame bytes open and close the instrument's reply.
constexpr std::uint8_t STX = 0x02, EOT = 0x04;

// Builds STX, the middle bytes, and an optional EOT. For example, Reply("1000") is 6 bytes: 02 '1'
// '0' '0' '0' 04. With eot false the frame is left open, like a reply cut off in mid-transfer.
ByteVec Reply(const std::string& middle, bool eot = true)
{
    // One byte for STX, plus the middle, plus one more only when EOT closes the frame.
    ByteVec r(1 + middle.size() + (eot ? 1 : 0));
    r.front() = STX;
    std::copy(middle.begin(), middle.end(), r.begin() + 1);
    if (eot)
        r.back() = EOT;
    return r;
}

std::string Text(const ByteVec& b) { return std::string(b.begin(), b.end()); }

struct SernumTest : InstrumentSuite {
    // The sim writes the number it accepts to this file, inside the suite's sim directory.
    std::string const serialOut = simDir / "serial.txt";

    // A KELDA517 answering with serial (it keeps a number it is given in serialOut).
    void Start(const std::string& serial = "10000", std::vector<std::string> options = {})
    {
        // The serial options are appended after the caller's own, so every start carries the
        // number to answer with and the file to keep a new one in.
        options.insert(options.end(), {"--serial", serial, "--serial-out", serialOut});
        InstrumentSuite::Start("KELDA517", KIND_KELDA517, options);
    }

    // Opens the dialog with the number read; script acts in it.
    void Edit(fw::ScriptDesktop::DialogScript script)
    {
        desk.OnDialog(IDD_SERNUM, std::move(script));
        ui->Press(IDC_EDIT_SERIALNUMBER);
    }
    // The number the instrument took last, once it has kept it.
    std::string Kept() const { return Text(testsupport::Kept(serialOut, 5)); }
};

// Devices that behave as no simulated instrument does, on the virtual line.
struct SernumVirtualTest : VirtualInstrumentTest {};

TEST_P(SernumTest, UpdateSendsTheNumberAndTheInstrumentTakesIt)
{
    Start();
    int result = 0;
    Edit([&](fw::ScriptDesktop& d, HWND dialog) {
        EXPECT_EQ(d.Text(IDC_SERIAL_EDIT), "10000");
        d.SetText(IDC_SERIAL_EDIT, "9999"); // refused first, in the same dialog
        d.ExpectBox("Serial Number out of range");
        d.Click(IDC_SERIAL_UPDATE);
        d.SetText(IDC_SERIAL_EDIT, "12345");
        d.Click(IDC_SERIAL_UPDATE);
        result = d.Result(dialog);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Kept(), "12345");
    EXPECT_EQ(g_sernumDlg.m_strSerial, "12345");

    // The next use reads the instrument again.
    Edit([&](fw::ScriptDesktop& d, HWND) {
        EXPECT_EQ(d.Text(IDC_SERIAL_EDIT), "12345");
        d.Escape();
    });
    // In order on the wire: 0x13 reads the number, 'N' then STX, five digits and EOT set 12345,
    // and the last 0x13 is the second dialog's read. The refused 9999 sends nothing.
    EXPECT_EQ(Wire(), (ByteVec{0x13, 'N', STX, '1', '2', '3', '4', '5', EOT, 0x13}));
    const auto& times = line->HeardTimes();
    ASSERT_GE(times.size(), 3u);
    // times[1] is when 'N' was heard and times[2] is the STX that follows it.
    if (!line->RealTime()) { // exact on the virtual clock; a real line's reads lag as the system schedules them
        EXPECT_GE(times[2] - times[1], 100u) << "the pause after 'N'";
    }
    EXPECT_EQ(line->Events().find("serial number set to 9999"), std::string::npos) << line->Events();
    EXPECT_NE(line->Events().find("serial number set to 12345"), std::string::npos) << line->Events();
}

TEST_P(SernumTest, OutOfRangeKeepsTheDialogOpenAndSendsNothing)
{
    Start();
    Edit([&](fw::ScriptDesktop& d, HWND dialog) {
        // "" and "abc" have the value 0 and "-12345" is negative. With 9999 and 100000, all five
        // fall outside 10000 to 99999, and each must leave the dialog open.
        for (const char* text : {"9999", "100000", "", "abc", "-12345"}) {
            SCOPED_TRACE(text);
            d.SetText(IDC_SERIAL_EDIT, text);
            d.ExpectBox("Serial Number out of range");
            d.Click(IDC_SERIAL_UPDATE);
            EXPECT_FALSE(d.Ended(dialog));
        }
        d.Click(IDCANCEL);
    });
    // Every range box has the same caption, a plain OK button and the serial-number dialog as its
    // owner.
    for (const auto& box : desk.Boxes()) {
        EXPECT_EQ(box.caption, "ZEB_UPDATE");
        EXPECT_EQ(box.type, MB_OK);
        EXPECT_EQ(box.ownerTemplate, IDD_SERNUM) << "owned by the serial-number dialog";
    }
    // Only the 0x13 that read the number went out, so the sim never wrote serialOut.
    EXPECT_EQ(Wire(), ByteVec{0x13});
    EXPECT_EQ(line->Events().find("serial number set"), std::string::npos) << line->Events();
    EXPECT_FALSE(fs::exists(serialOut));
}

TEST_P(SernumTest, ATextInRangeIsSentAsTheNumbersFiveDigits)
{
    for (const char* text : {" 12345", "+12345", "012345", "12345abc"}) {
        SCOPED_TRACE(text);
        // The file is removed before each round, so Kept sees only that round's number and not the
        // one kept before.
        fs::remove(serialOut);
        Start();
        Edit([&](fw::ScriptDesktop& d, HWND) {
            d.SetText(IDC_SERIAL_EDIT, text);
            d.Click(IDC_SERIAL_UPDATE);
        });
        EXPECT_EQ(Kept(), "12345");
        EXPECT_EQ(g_sernumDlg.m_strSerial, "12345");
        EXPECT_EQ(Wire(), (ByteVec{0x13, 'N', STX, '1', '2', '3', '4', '5', EOT}));
    }
}

TEST_P(SernumTest, DialogKeys)
{
    Start();
    // OK only copies the text; Enter presses "Update".
    Edit([&](fw::ScriptDesktop& d, HWND dialog) {
        d.SetText(IDC_SERIAL_EDIT, "23456");
        // OK is sent as a message rather than clicked. It only copies the edit into m_strSerial,
        // and it neither ends the dialog nor sends anything.
        dialog->object->SendMessage(WM_COMMAND, MakeCommand(IDOK, BN_CLICKED), 0);
        EXPECT_FALSE(d.Ended(dialog));
        EXPECT_EQ(g_sernumDlg.m_strSerial, "23456");
        // Enter in the edit presses "Update". The update sends 23456 and ends the dialog with
        // IDOK.
        d.Enter(IDC_SERIAL_EDIT);
        EXPECT_EQ(d.Result(dialog), IDOK);
    });
    EXPECT_EQ(Kept(), "23456");

    // Cancel and Escape end it without a word to the instrument.
    for (bool escape : {false, true}) {
        Edit([&](fw::ScriptDesktop& d, HWND dialog) {
            d.SetText(IDC_SERIAL_EDIT, "34567");
            if (escape)
                d.Escape();
            else
                d.Click(IDCANCEL);
            EXPECT_EQ(d.Result(dialog), IDCANCEL);
        });
    }
    // One 0x13 and the 'N' frame come from the first dialog. Then one 0x13 follows for the Cancel
    // round and one for the Escape round.
    EXPECT_EQ(Wire(), (ByteVec{0x13, 'N', STX, '2', '3', '4', '5', '6', EOT, 0x13, 0x13}))
        << "after the update only the 0x13 that read the number, each time";
    EXPECT_EQ(line->Events().find("serial number set to 34567"), std::string::npos) << line->Events();
}

TEST_P(SernumTest, FourDigitsAreACommunicationError)
{
    Start("10000", {"--serial-short"});
    desk.ExpectBox("Communication Error");
    ui->Press(IDC_EDIT_SERIALNUMBER);
    EXPECT_TRUE(desk.Dialogs().empty()) << "the dialog is not shown";
    // After the four-digit reply nothing more is sent, so the wire holds only the request.
    EXPECT_EQ(Wire(), ByteVec{0x13});
}

// Runs every SernumTest on each transport AllTransports lists, named by TransportName.
INSTANTIATE_TEST_SUITE_P(, SernumTest, AllTransports(), TransportName);

TEST_F(SernumVirtualTest, RepliesTakenAndRefused)
{
    struct Case {
        const char* name;
        std::optional<ByteVec> reply; // nothing: no answer
        const char* shown;            // the edit's text; nullptr: "Communication Error"
    };
    // A leading '#' in place of STX still gives the number, so the first byte is not checked.
    // "00123" shows as "123", its value. Every other shape, including a reply with no EOT, is a
    // communication error.
    const Case cases[] = {
        {"five digits", Reply("10000"), "10000"},
        {"any leading byte", ByteVec{'#', '5', '4', '3', '2', '1', EOT}, "54321"},
        {"five digits with leading zeros", Reply("00123"), "123"},
        // Anything else is no number: damaged, dropped or inserted bytes.
        {"five digits, then silence", Reply("54321", false), nullptr},
        {"letters", Reply("ABCDE"), nullptr},
        {"one digit damaged", Reply("12?45"), nullptr},
        {"a blank before four digits", Reply(" 1234"), nullptr},
        {"four digits", Reply("1000"), nullptr},
        {"six digits", Reply("123456"), nullptr},
        {"four digits, then silence", Reply("1000", false), nullptr},
        {"no answer", std::nullopt, nullptr},
        {"eleven digits", Reply("12345678901"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        if (c.reply)
            peer.OnByte(0x13, *c.reply);
        plat::VirtualLine line(peer);
        {
            InstrumentDialog dialog(desk, line.Path(), KIND_KELDA517);
            std::string shown = "(not shown)";
            if (c.shown)
                desk.OnDialog(IDD_SERNUM, [&](fw::ScriptDesktop& d, HWND) {
                    shown = d.Text(IDC_SERIAL_EDIT);
                    d.Escape();
                });
            else
                desk.ExpectBox("Communication Error");
            dialog.Press(IDC_EDIT_SERIALNUMBER);
            if (c.shown) {
                EXPECT_EQ(shown, c.shown);
                EXPECT_EQ(g_sernumDlg.m_strSerial, c.shown);
            }
            // Only the read request reaches the peer, whether the dialog was escaped or the error
            // box was shown instead.
            EXPECT_EQ(peer.Received(), ByteVec{0x13}) << "Escape sends nothing";
        }
        // The desktop is shared by all cases, so problems are checked after each one.
        EXPECT_TRUE(desk.Problems().empty()) << ProblemsText(desk);
    }
}

TEST_F(SernumVirtualTest, AnInstrumentUnpluggedBeforeUpdateIsNoSuccess)
{
    ScriptedPeer peer;
    peer.OnByte(0x13, Reply("10000"));
    plat::VirtualLine line(peer);
    InstrumentDialog dialog(desk, line.Path(), KIND_KELDA517);
    bool stillOpen = false;
    desk.OnDialog(IDD_SERNUM, [&](fw::ScriptDesktop& d, HWND sernum) {
        // The hang-up is set at the current time and the clock moves 1 ms past it. So the line is
        // already gone when Update is pressed.
        peer.HangUpAt(clock.NowMs());
        clock.AdvanceTo(clock.NowMs() + 1);
        d.SetText(IDC_SERIAL_EDIT, "12345");
        d.ExpectBox("Communication Error");
        d.Click(IDC_SERIAL_UPDATE);
        stillOpen = !d.Ended(sernum);
        d.Click(IDCANCEL);
    });
    dialog.Press(IDC_EDIT_SERIALNUMBER);
    // A failed send leaves the dialog open, and the script then ends it with Cancel.
    EXPECT_TRUE(stillOpen) << "the dialog does not end as after a success";
    ASSERT_FALSE(desk.Boxes().empty());
    EXPECT_EQ(desk.Boxes().back().caption, "ZEB_UPDATE");
    EXPECT_EQ(desk.Boxes().back().ownerTemplate, IDD_SERNUM);
    EXPECT_EQ(peer.Received(), ByteVec{0x13}) << "nothing reached the instrument";
    EXPECT_TRUE(desk.Problems().empty()) << ProblemsText(desk);
}

TEST_F(SernumVirtualTest, ALineThatNeverGoesQuietIsACommunicationError)
{
    // A byte every 50 ms: shorter than the 200 ms quiet window, for good.
    ScriptedPeer peer;
    peer.SendEvery(Bytes("."), 50, 0, 600000).OnByte(0x13, Reply("10000"));
    plat::VirtualLine line(peer);
    InstrumentDialog dialog(desk, line.Path(), KIND_KELDA517);
    desk.ExpectBox("Communication Error");
    dialog.Press(IDC_EDIT_SERIALNUMBER);
    // The line never went quiet, so not even the 0x13 read request was sent into it.
    EXPECT_TRUE(peer.Received().empty()) << "no request into the chatter";
    // The tool gives up on its own within a bounded wait, measured on the virtual clock, instead
    // of waiting for the chatter to stop.
    EXPECT_LE(clock.NowMs(), 5100u);
    EXPECT_NE(dialog.Log().find("The line did not go quiet: "), std::string::npos) << dialog.Log();
    EXPECT_TRUE(desk.Problems().empty()) << ProblemsText(desk);
}

} // namespace
