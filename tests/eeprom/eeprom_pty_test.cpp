// End to end: ReadEEProm and UpdateEEProm through the termios backend
// against tarvel-sim on a pseudo-terminal, in real time.
#include "support/instrument_dialog.h"
#include "support/sim_process.h"

#include <cstdio>
#include <thread>

using namespace testsupport;

namespace {

// Each test records boxes and log texts in desk. TearDown fails the test if desk noted any
// problem, after the body's own checks.
struct EepromPtyTest : ::testing::Test {
    RecordingDesktop desk;
    TempDir dir;

    void TearDown() override { EXPECT_TRUE(desk.Problems().empty()) << ProblemsText(desk); }
};

// Polls every 10 ms for up to 500 tries, about 5 s, until the file exists with exactly size bytes.
// The file comes from the simulator process, so a single look could catch it part-written.
// file_size with an error code returns uintmax_t(-1) on failure, which never equals a real size.
bool WaitForFile(const fs::path& path, std::size_t size)
{
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::exists(path) && fs::file_size(path, ec) == size)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(EepromPtyTest, ReadsTheWholeEepromOfAKelda517)
{
    ByteVec const eeprom = Pattern(32768, 517);
    SimProcess sim({"--model", "KELDA517", "--no-register", "--eeprom", dir.Write("sim-eeprom.bin", eeprom)});
    ASSERT_FALSE(sim.Path().empty());
    InstrumentDialog ui(desk, sim.Path(), KIND_KELDA517);
    desk.logTexts = {ui.Log()};

    std::string const path = dir / "backup.bin";
    std::string logWhileBoxOpen;
    desk.ExpectBox("EEPROM Data received", [&] { logWhileBoxOpen = ui.Log(); });
    ui.Press(IDC_READ_EEPROM, path);

    EXPECT_EQ(ReadAll(path), eeprom);
    // The log holds only the latest kilobyte line, 32 of them for 32768 bytes. Then comes that
    // line with the stored file's name (the name alone, no folder), and finally empty text.
    std::vector<std::string> expected{""};
    for (int k = 1; k <= 32; ++k) {
        char line[40];
        std::snprintf(line, sizeof line, "%i kBytes received\r\n", k);
        expected.push_back(line);
    }
    expected.push_back("32 kBytes received\r\nData stored in file: backup.bin\r\n");
    expected.push_back("");
    EXPECT_EQ(desk.logTexts, expected);
    // The box opens while the log shows the stored-file text, the second-to-last entry.
    EXPECT_EQ(logWhileBoxOpen, expected[expected.size() - 2]);
    EXPECT_TRUE(ui.Idle());
}

TEST_F(EepromPtyTest, AShortReadOutLeavesTheExistingFile)
{
    // 8191 bytes is one short of KELDA518's 8192. The read fails, and the backup.bin written
    // beforehand must keep its content with nothing beside it.
    SimProcess sim({"--model", "KELDA518", "--no-register", "--eeprom-count", "8191"});
    ASSERT_FALSE(sim.Path().empty());
    InstrumentDialog ui(desk, sim.Path(), KIND_KELDA518);
    ByteVec const previous = Pattern(8192, 1);
    std::string const path = dir.Write("backup.bin", previous);
    desk.ExpectBox("Error while Receiving EEPROM Data");
    ui.Press(IDC_READ_EEPROM, path);

    EXPECT_EQ(ReadAll(path), previous);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"backup.bin"});
    EXPECT_EQ(ui.Log(), "");
    EXPECT_TRUE(ui.Idle());
}

TEST_F(EepromPtyTest, WritesAnEightKilobyteImageOnlyWhereItFits)
{
    struct Case {
        const char* model;
        int kind;
        bool accepted;
    };
    ByteVec const image = Pattern(8192, 742);
    std::string const file = dir.Write("image.bin", image);
    // Of these three models only KELDA517 refuses the 8192-byte image. The simulator's output file
    // appears only when the update went through.
    for (const Case& c : {Case{"KELDA517", KIND_KELDA517, false}, Case{"KELDA518", KIND_KELDA518, true},
                          Case{"OSK742", KIND_OSK742, true}}) {
        SCOPED_TRACE(c.model);
        fs::path const out = dir.Path() / (std::string(c.model) + "-out.bin");
        SimProcess sim({"--model", c.model, "--no-register", "--eeprom-out", out.string()});
        ASSERT_FALSE(sim.Path().empty());
        InstrumentDialog ui(desk, sim.Path(), c.kind);
        desk.ExpectBox(c.accepted ? "Update successful!" : "Wrong Programming-File");
        ui.Press(IDC_UPDATE_EEPROM, file);
        ASSERT_TRUE(ui.WaitIdle());

        if (c.accepted) {
            // The simulator writes out on its own, so the test waits for all 8192 bytes before
            // comparing.
            ASSERT_TRUE(WaitForFile(out, image.size()));
            EXPECT_EQ(ReadAll(out), image);
            EXPECT_NE(ui.Log().find("Ready:\r\nUPDATE OK\r\n"), std::string::npos) << ui.Log();
        } else {
            EXPECT_EQ(sim.Stop().find("EEPROM"), std::string::npos) << "the instrument heard nothing";
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

} // namespace
