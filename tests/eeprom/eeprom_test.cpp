// ReadEEProm and UpdateEEProm against the simulated instruments, on the
// virtual line and through the termios backend on a pseudo-terminal: the
// command bytes, what the log and the boxes show in turn, the file written
// (whole or not at all), the size rules and the worker's start wait.
#include "support/instrument_suite.h"
#include "support/scripted_peer.h"
#include "support/virtual_instrument.h"

#include <cstdio>

using namespace testsupport;
using sim::InstrumentKind;

namespace {

// Dialog filter as pairs of label and pattern, each part ending in '|'.
const char* const kEepromFilter = "EEPROM Files(.bin)|*.bin|All Files(.*)|*.*|";

// One row per instrument: the simulator's kind, the dialog's kind, the read and write command
// bytes, and the EEPROM size in bytes.
struct Model {
    const char* name;
    InstrumentKind sim;
    int kind;
    std::uint8_t readCommand;
    std::uint8_t writeCommand;
    std::size_t size;
};
// KELDA517 and KELDA518 share command bytes and differ only in size, 32768 against 8192. OSK742
// uses the letters R and E.
const Model kKelda517{"KELDA517", InstrumentKind::KELDA517, KIND_KELDA517, 0x12, 0x05, 32768};
const Model kKelda518{"KELDA518", InstrumentKind::KELDA518, KIND_KELDA518, 0x12, 0x05, 8192};
const Model kOsk742{"OSK742", InstrumentKind::OSK742, KIND_OSK742, 'R', 'E', 8192};

struct EepromTest : InstrumentSuite {
    // A deviceKind below 0 takes the model's own kind. A non-negative value sets the dialog for a
    // different model than the one simulated.
    void Start(const Model& model, const std::vector<std::string>& options = {}, int deviceKind = -1)
    {
        InstrumentSuite::Start(model.name, deviceKind < 0 ? model.kind : deviceKind, options);
        // When the suite's Start leaves ui null, nothing is seeded. Otherwise seeding logTexts
        // with the current log makes the checks see only the texts that follow.
        if (ui)
            desk.logTexts = {ui->Log()};
    }
};

// KbLine(8) gives "8 kBytes received\r\n". 40 bytes hold this text for any int.
std::string KbLine(int k)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%i kBytes received\r\n", k);
    return buf;
}

TEST_P(EepromTest, ReadOutShowsEachKilobyteThenStoresTheImage)
{
    struct Case {
        const Model* model;
        bool given; // the instrument holds an image it was given, else its generated one
    };
    // Only KELDA517 gets its image from a file. The other two use the simulator's generated image
    // for their kind.
    for (const Case& c : {Case{&kKelda517, true}, Case{&kKelda518, false}, Case{&kOsk742, false}}) {
        const Model& m = *c.model;
        SCOPED_TRACE(m.name);
        ByteVec eeprom = sim::Instrument::GeneratedEeprom(m.sim);
        std::vector<std::string> options;
        if (c.given) {
            eeprom = Pattern(m.size, 517);
            options = {"--eeprom", simDir.Write(std::string(m.name) + ".bin", eeprom)};
        }
        Start(m, options);
        std::string const path = dir / (std::string(m.name) + ".bin");
        std::string logWhileBoxOpen;
        desk.ExpectBox("EEPROM Data received", [&] { logWhileBoxOpen = ui->Log(); });
        ui->Press(IDC_READ_EEPROM, path);

        EXPECT_EQ(ReadAll(path), eeprom);

        std::vector<std::string> expected{""}; // cleared first
        // kb is 32 for 32768 bytes and 8 for 8192.
        int const kb = static_cast<int>(m.size / 1024);
        for (int k = 1; k <= kb; ++k)
            expected.push_back(KbLine(k));
        std::string const stored = KbLine(kb) + "Data stored in file: " + m.name + ".bin\r\n";
        expected.push_back(stored);
        expected.push_back("");
        EXPECT_EQ(desk.logTexts, expected);
        EXPECT_EQ(logWhileBoxOpen, stored);

        EXPECT_TRUE(ui->Idle());
        EXPECT_EQ(ui->dlg.m_percentText, "  0 %");
        // For KELDA517 the upper bound 32768 is one past 32767, the largest signed 16-bit value.
        EXPECT_EQ(desk.Range(IDC_PROGRESS), std::pair(0, static_cast<int>(m.size))) << "16-bit bounds, unsigned";
        EXPECT_EQ(desk.Position(IDC_PROGRESS), 0);
        // Only the single read command goes out.
        EXPECT_EQ(Wire(), ByteVec{m.readCommand});
    }
    // One open dialog per press, three in all. Only the first dialog's settings are checked.
    ASSERT_EQ(desk.FileDialogs().size(), 3u);
    ExpectOpenFileDialog(desk.FileDialogs()[0], kEepromFilter, "bin", "");
}

TEST_P(EepromTest, AFailedReadOutLeavesTheTechniciansFileAlone)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool missingFolder; // the chosen file cannot be created
        const char* box;
    };
    const Case cases[] = {
        {"one byte short", {"--eeprom-count", "8191"}, false, "Error while Receiving EEPROM Data"},
        {"no answer", {"--no-answer", "eeprom"}, false, "Communication Error"},
        {"file cannot be created", {}, true, "Can't open File"},
    };
    ByteVec const previous = Pattern(8192, 99);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(kKelda518, c.options);
        // The last case writes no backup.bin of its own. Its checks rely on the file left by the
        // earlier cases, so the order of cases matters. The folder "gone" is never created, as the
        // name check confirms.
        std::string const path = c.missingFolder ? dir / "gone/backup.bin" : dir.Write("backup.bin", previous);
        desk.ExpectBox(c.box);
        ui->Press(IDC_READ_EEPROM, path);

        EXPECT_EQ(ReadAll(dir / "backup.bin"), previous);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"backup.bin"}) << "no file left half-written";
        EXPECT_TRUE(ui->Idle());
        EXPECT_EQ(ui->Log(), "");
    }
}

TEST_P(EepromTest, ReceivesExactlyTheEepromSizeAndDropsOneByteMore)
{
    // A KELDA517 (32 KiB) answers a tool set for KELDA518 (8 KiB, same command).
    ByteVec const memory = Pattern(32768, 17);
    // The dialog is set for KELDA518 while the simulator is a KELDA517 holding 32768 bytes.
    Start(kKelda517, {"--eeprom", simDir.Write("eeprom.bin", memory)}, KIND_KELDA518);
    std::string const path = dir / "e.bin";
    desk.ExpectBox("EEPROM Data received");
    ui->Press(IDC_READ_EEPROM, path);

    // Only the first 8192 bytes are stored.
    EXPECT_EQ(ReadAll(path), ByteVec(memory.begin(), memory.begin() + 8192));
    std::uint8_t next = 0;
    ASSERT_EQ(ui->dlg.m_port.ReadByteTimeout(1000, &next), 1); // a second: a real line may lag
    EXPECT_EQ(next, memory[8193]) << "byte 8192 was read and dropped; the rest stays in the input";
}

TEST_P(EepromTest, UpdateTakesOnlyAFileOfTheModelsEepromSize)
{
    struct Case {
        const Model* model;
        std::size_t fileSize;
        bool accepted;
    };
    // Each model takes only its own size: 32768 for KELDA517 and 8192 for the others. 8191 bytes
    // is refused too.
    const Case cases[] = {
        {&kKelda517, 8192, false},  {&kKelda518, 8192, true},  {&kOsk742, 8192, true},
        {&kKelda517, 32768, true},  {&kKelda518, 32768, false}, {&kOsk742, 8191, false},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model->name) + " with " + std::to_string(c.fileSize) + " bytes");
        // Each case gets a new kept name, eeprom1.bin to eeprom6.bin, so a file from an earlier
        // case cannot satisfy a later check.
        std::string const kept = simDir / ("eeprom" + std::to_string(++run) + ".bin");
        Start(*c.model, {"--eeprom-out", kept});
        ByteVec const image = Pattern(c.fileSize, 5);
        std::string const path = dir.Write("image.bin", image);
        desk.ExpectBox(c.accepted ? "Update successful!" : "Wrong Programming-File");
        ui->Press(IDC_UPDATE_EEPROM, path);
        ASSERT_TRUE(ui->WaitIdle());

        if (c.accepted) {
            EXPECT_EQ(Kept(kept, image.size()), image);
            std::string const log = ui->Log();
            // rfind from position 0 can match only at the start, so this checks that the log
            // begins with these two lines.
            EXPECT_EQ(log.rfind("Loading File: image.bin\r\nSending Data...\r\n", 0), 0u) << log;
            EXPECT_NE(log.find("Ready:\r\nUPDATE OK\r\n"), std::string::npos) << log;
            EXPECT_EQ(ui->dlg.m_transferBuffer, nullptr);
            ASSERT_GE(Wire().size(), 2u);
            EXPECT_EQ(Wire()[0], c.model->writeCommand);
            EXPECT_EQ(Wire()[1], 0x02) << "the first frame follows at once: no area byte";
        } else {
            // A refused file stops after the loading line, before any byte is sent.
            EXPECT_EQ(ui->Log(), "Loading File: image.bin\r\n");
            EXPECT_TRUE(Wire().empty());
            EXPECT_EQ(line->Events().find("EEPROM"), std::string::npos) << "the instrument heard nothing";
            EXPECT_FALSE(fs::exists(kept));
        }
    }
}

TEST_P(EepromTest, UpdateWithoutAStartSignalIsACommunicationError)
{
    Start(kOsk742, {"--no-answer", "eeprom"});
    std::string const path = dir.Write("image.bin", Pattern(8192, 6));
    std::uint64_t const start = line->NowMs();
    desk.ExpectBox("Communication Error");
    ui->Press(IDC_UPDATE_EEPROM, path);
    ASSERT_TRUE(ui->WaitIdle());

    EXPECT_EQ(ui->Log(), "Loading File: image.bin\r\nSending Data...\r\nCOM ERROR\r\n");
    EXPECT_EQ(ui->dlg.m_transferBuffer, nullptr);
    if (!line->RealTime()) {
        // 1000 ms admits one 300 ms read window with room to spare, but not a long wait.
        EXPECT_LE(line->NowMs() - start, 1000u) << "one read window of 300 ms decides";
    }
    // Only the write command 'E' is sent; no frame follows without the start signal.
    EXPECT_EQ(Wire(), ByteVec{'E'});
}

// Each TEST_P runs once for every transport from AllTransports, named by TransportName.
INSTANTIATE_TEST_SUITE_P(, EepromTest, AllTransports(), TransportName);

// Devices that behave as no simulated instrument does, on the virtual line.
struct EepromScriptedTest : VirtualInstrumentTest {};

TEST_F(EepromScriptedTest, AChatteringInstrumentIsWaitedForAtMost199Bytes)
{
    // Never "CC": the worker gives up its wait after 199 bytes and leaves the
    // start to the sender, which gives up after 16 more.
    ScriptedPeer peer;
    // The peer never answers as an instrument; it only keeps sending "x". The dialog reaches it
    // through a virtual line of its own.
    peer.SendEvery(Bytes("x"), 50, 0, 120000);
    plat::VirtualLine line(peer);
    InstrumentDialog dialog(desk, line.Path(), KIND_KELDA518);
    std::string const path = dir.Write("image.bin", Pattern(8192, 7));
    desk.ExpectBox("Error during update");
    dialog.Press(IDC_UPDATE_EEPROM, path);
    ASSERT_TRUE(dialog.WaitIdle());

    ASSERT_GE(peer.Received().size(), 2u);
    // The first byte is KELDA518's write command 0x05, as in kKelda518.
    EXPECT_EQ(peer.Received()[0], 0x05);
    EXPECT_EQ(peer.Received()[1], 0x18) << "the sender cancels with CAN";
    EXPECT_LT(peer.ReceivedTimes()[1], 20000u) << "long before the chatter ends";
}

} // namespace
