// End to end: EditSerialnumber through the termios backend against
// tarvel-sim on a pseudo-terminal, in real time.
#include "support/instrument_dialog.h"
#include "support/sim_process.h"

#include <thread>

using namespace testsupport;

namespace {

// Every test fails in TearDown if the recording desktop logged any problem while it ran.
struct SernumPtyTest : ::testing::Test {
    RecordingDesktop desk;
    TempDir dir;

    void TearDown() override { EXPECT_TRUE(desk.Problems().empty()) << ProblemsText(desk); }
};

std::string ReadText(const fs::path& p)
{
    ByteVec const b = ReadAll(p);
    return std::string(b.begin(), b.end());
}

TEST_F(SernumPtyTest, ReadsTheNumberRefusesOutOfRangeAndSetsANewOne)
{
    fs::path const out = dir.Path() / "serial.txt";
    // The sim starts with 10000 and writes any number it is given into serial.txt in the test's
    // own temporary directory.
    SimProcess sim({"--model", "KELDA517", "--no-register", "--serial", "10000", "--serial-out", out.string()});
    ASSERT_FALSE(sim.Path().empty());
    InstrumentDialog ui(desk, sim.Path(), KIND_KELDA517);

    desk.OnDialog(IDD_SERNUM, [&](fw::ScriptDesktop& d, HWND dialog) {
        EXPECT_EQ(d.Text(IDC_SERIAL_EDIT), "10000");
        // One value lies on each side of the range: 9999 is below and 100000 is above. Each
        // expects the box before the click that raises it.
        for (const char* text : {"9999", "100000"}) {
            d.SetText(IDC_SERIAL_EDIT, text);
            d.ExpectBox("Serial Number out of range");
            d.Click(IDC_SERIAL_UPDATE);
        }
        EXPECT_FALSE(d.Ended(dialog));
        d.SetText(IDC_SERIAL_EDIT, "12345");
        d.Click(IDC_SERIAL_UPDATE);
    });
    ui.Press(IDC_EDIT_SERIALNUMBER);

    // The sim writes the file on its own in real time, so this polls for up to 300 × 10 ms = 3 s.
    for (int i = 0; i < 300 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadText(out), "12345");

    // The instrument now answers with the new number.
    desk.OnDialog(IDD_SERNUM, [&](fw::ScriptDesktop& d, HWND) {
        EXPECT_EQ(d.Text(IDC_SERIAL_EDIT), "12345");
        d.Escape();
    });
    ui.Press(IDC_EDIT_SERIALNUMBER);
    // Stop returns the sim's event log. The refused 9999 must never appear in it, while 12345
    // must.
    std::string const events = sim.Stop();
    EXPECT_EQ(events.find("serial number set to 9999"), std::string::npos) << events;
    EXPECT_NE(events.find("serial number set to 12345"), std::string::npos) << events;
}

TEST_F(SernumPtyTest, FourDigitsAreACommunicationError)
{
    // With --serial-short the reply carries four digits. The tool refuses that as a communication
    // error before any dialog opens.
    SimProcess sim({"--model", "KELDA517", "--no-register", "--serial-short"});
    ASSERT_FALSE(sim.Path().empty());
    InstrumentDialog ui(desk, sim.Path(), KIND_KELDA517);
    desk.ExpectBox("Communication Error");
    ui.Press(IDC_EDIT_SERIALNUMBER);
    EXPECT_TRUE(desk.Dialogs().empty()) << "the dialog is not shown";
}

} // namespace
