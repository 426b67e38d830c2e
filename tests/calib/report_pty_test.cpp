// End to end: CalibrationValues through the termios backend against
// tarvel-sim on a pseudo-terminal, in real time.
#include "support/instrument_dialog.h"
#include "support/sim_process.h"

using namespace testsupport;

namespace {

// RecordingDesktop records the dialogs and boxes the code shows, and TearDown fails every test
// whose desktop noted any problem, printing them with ProblemsText.
struct ReportPtyTest : ::testing::Test {
    RecordingDesktop desk;
    TempDir dir;

    void TearDown() override { EXPECT_TRUE(desk.Problems().empty()) << ProblemsText(desk); }
};

TEST_F(ReportPtyTest, SavesA300ByteReportUnderTheProposedName)
{
    // Lines are added until the text has at least 298 bytes, then it is cut to 298 and CR LF
    // appended, so the report is exactly 300 bytes and always ends with a whole line ending.
    std::string text;
    for (int i = 0; text.size() < 298; ++i)
        text += "Channel " + std::to_string(i) + " offset 0.0" + std::to_string(i % 10) + "\r\n";
    text.resize(298);
    text += "\r\n";
    ByteVec const report(text.begin(), text.end());
    // The simulator's source file sits in its own sim subfolder, apart from the files the dialog
    // saves into dir.
    fs::create_directory(dir.Path() / "sim");
    std::string const source = (dir.Path() / "sim" / "cal-source.txt").string();
    std::ofstream(source, std::ios::binary) << text;

    struct Case {
        const char* model;
        int kind;
        const char* proposed;
    };
    // The Kelda case proposes the serial number as the file name, so its dialog offers 10000.txt;
    // the OSK742 case proposes no name.
    for (const Case& c : {Case{"KELDA517", KIND_KELDA517, "10000.txt"}, Case{"OSK742", KIND_OSK742, ""}}) {
        SCOPED_TRACE(c.model);
        SimProcess sim({"--model", c.model, "--no-register", "--calibration", source});
        // An empty path means the simulator did not start; the assert ends this test there.
        ASSERT_FALSE(sim.Path().empty());
        InstrumentDialog ui(desk, sim.Path(), c.kind);
        std::string const path = dir / (std::string(c.model) + ".txt");
        // The box is expected before Press because it opens while Press runs.
        desk.ExpectBox("Cal Data received");
        ui.Press(IDC_CALIBRATION, path);

        EXPECT_EQ(desk.FileDialogs().back().initialFile, c.proposed);
        EXPECT_EQ(ReadAll(path), report);
        EXPECT_EQ(ui.Log(), "");
        EXPECT_TRUE(ui.Idle());
    }
}

TEST_F(ReportPtyTest, NoAnswerGivesNoFile)
{
    SimProcess sim({"--model", "KELDA517", "--no-register", "--no-answer", "calibration"});
    ASSERT_FALSE(sim.Path().empty());
    InstrumentDialog ui(desk, sim.Path(), KIND_KELDA517);
    desk.ExpectBox("Communication Error");
    ui.Press(IDC_CALIBRATION, dir / "cal.txt");

    // A missing answer must leave no file at all, not even an empty one.
    EXPECT_TRUE(dir.Names().empty());
    EXPECT_TRUE(ui.Idle());
}

} // namespace
