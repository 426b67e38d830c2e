// Update Firmware and Update Bootrom end to end: the dialog on the script
// desktop, its port on a pseudo-terminal, tarvel-sim on the far side, in real
// time. The simulated instrument keeps what it received in a file.
#ifndef _WIN32

#include "support/instrument_dialog.h"
#include "support/sim_process.h"

#include <chrono>
#include <thread>

using namespace testsupport;

namespace {

// One parametrised run: the model name passed to tarvel-sim with --model, the dialog's device
// kind, the button pressed, the image size in bytes, and the text the log must begin with; only
// the OSK742 case expects "Erasing Flash..." before "Sending Data...".
struct Case {
    const char* name;
    const char* model;
    int kind;
    int button;
    std::size_t size;
    const char* logStart;
};

// Lets gtest print a case by its name alone instead of dumping its fields.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FirmwarePtyTest : public ::testing::TestWithParam<Case> {};

// The simulated instrument writes its file when the transfer has completed.
bool WaitForFile(const fs::path& p, std::size_t size)
{
    // Polls 500 times at 10 ms, so it gives up after about 5 s; it succeeds only once the file
    // exists at exactly the expected size, and the error_code keeps a file that is missing or
    // still being written from throwing.
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        if (fs::exists(p, ec) && fs::file_size(p, ec) == size)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

TEST_P(FirmwarePtyTest, TheInstrumentReceivesTheFileByteForByte)
{
    Case const c = GetParam();
    TempDir dir;
    bool const firmware = c.button == IDC_UPDATE_FIRMWARE;
    fs::path const received = dir.Path() / "received.bin";
    // The button decides which output option the simulator gets, so a firmware run and a boot-ROM
    // run each leave their bytes in received.bin.
    testsupport::SimProcess sim({"--model", c.model, firmware ? "--firmware-out" : "--bootrom-out", received.string(),
                                 "--no-register"});
    ASSERT_FALSE(sim.Path().empty()) << "tarvel-sim did not start";

    ByteVec const image = Pattern(c.size, 11);
    std::string const path = dir.Write("image.bin", image);
    fw::ScriptDesktop desk;
    {
        InstrumentDialog ui(desk, sim.Path(), c.kind);
        desk.ExpectBox("Update successful!");
        ui.Run(c.button, path);

        std::string const log = ui.Log();
        // rfind with position 0 can only match at the start, so the result is 0 exactly when the
        // log begins with logStart.
        EXPECT_EQ(log.rfind(c.logStart, 0), 0u) << log;
        EXPECT_NE(log.find("Ready:\r\nUPDATE OK\r\n"), std::string::npos) << log;
        EXPECT_TRUE(ui.Idle());
        EXPECT_EQ(ui.dlg.m_transferBuffer, nullptr);
        ui.dlg.CloseComPort();
    }
    EXPECT_TRUE(desk.Problems().empty()) << ProblemsText(desk);
    // The file is waited for after the dialog has gone because the simulator writes it only when
    // the transfer has completed, which can lag behind the success box.
    ASSERT_TRUE(WaitForFile(received, c.size));
    EXPECT_TRUE(ReadAll(received) == image) << "the received image differs from the file";
}

INSTANTIATE_TEST_SUITE_P(
    TarvelSim, FirmwarePtyTest,
    ::testing::Values(
        Case{"Kelda517Firmware64KiB", "KELDA517", KIND_KELDA517, IDC_UPDATE_FIRMWARE, 65536,
             "Loading File: image.bin\r\nSending Data...\r\n"},
        Case{"Kelda517Firmware1MiB", "KELDA517", KIND_KELDA517, IDC_UPDATE_FIRMWARE, 1048576,
             "Loading File: image.bin\r\nSending Data...\r\n"},
        Case{"Kelda517Bootrom64KiB", "KELDA517", KIND_KELDA517, IDC_UPDATE_BOOTROM, 65536,
             "Loading File: image.bin\r\nSending Data...\r\n"},
        Case{"Osk742Firmware64KiB", "OSK742", KIND_OSK742, IDC_UPDATE_FIRMWARE, 65536,
             "Loading File: image.bin\r\nErasing Flash...\r\nSending Data...\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

#endif
