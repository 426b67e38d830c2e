// ReadEEProm and UpdateEEProm against the simulated instruments on the
// virtual line: the command bytes, what the log and the boxes show in turn,
// the file written (whole or not at all), the size rules and the worker's
// start wait.
#include "support/scripted_peer.h"
#include "support/virtual_instrument.h"

#include <cstdio>

using namespace testsupport;
using sim::Area;
using sim::InstrumentKind;

namespace {

// Filter for the EEPROM file dialog, label and pattern pairs each closed by '|'.
const char* const kEepromFilter = "EEPROM Files(.bin)|*.bin|All Files(.*)|*.*|";

// Per-instrument row: simulator kind, dialog kind, read and write command bytes, EEPROM size in
// bytes.
struct Model {
    const char* name;
    InstrumentKind sim;
    int kind;
    std::uint8_t readCommand;
    std::uint8_t writeCommand;
    std::size_t size;
};
const Model kKelda517{"KELDA517", InstrumentKind::KELDA517, KIND_KELDA517, 0x12, 0x05, 32768};
const Model kKelda518{"KELDA518", InstrumentKind::KELDA518, KIND_KELDA518, 0x12, 0x05, 8192};
const Model kOsk742{"OSK742", InstrumentKind::OSK742, KIND_OSK742, 'R', 'E', 8192};

struct EepromTest : VirtualInstrumentTest {
    // Default options describe a plain instrument. A non-negative deviceKind sets the dialog for
    // another model than the one simulated.
    void Start(const Model& model, sim::InstrumentOptions options = {}, int deviceKind = -1)
    {
        VirtualInstrumentTest::Start(model.sim, deviceKind < 0 ? model.kind : deviceKind, options);
        // Seeding logTexts with the current log lets the checks see only later texts.
        desk.logTexts = {ui->Log()};
    }
};

std::string KbLine(int k)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%i kBytes received\r\n", k);
    return buf;
}

TEST_F(EepromTest, ReadOutShowsEachKilobyteThenStoresTheImage)
{
    // Each model reads out its simulator's own EEPROM, which is compared byte for byte with the
    // stored file.
    for (const Model& m : {kKelda517, kKelda518, kOsk742}) {
        SCOPED_TRACE(m.name);
        Start(m);
        std::string const path = dir / (std::string(m.name) + ".bin");
        std::string logWhileBoxOpen;
        desk.ExpectBox("EEPROM Data received", [&] { logWhileBoxOpen = ui->Log(); });
        ui->Press(IDC_READ_EEPROM, path);

        EXPECT_EQ(ReadAll(path), Instrument().Memory(Area::Eeprom));
        EXPECT_EQ(Wire(), ByteVec{m.readCommand});

        std::vector<std::string> expected{""}; // cleared first
        // kb is 32 for KELDA517's 32768 bytes and 8 for the 8192-byte models.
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
        // KELDA517's bound 32768 is one past 32767, the largest signed 16-bit value.
        EXPECT_EQ(desk.Range(IDC_PROGRESS), std::pair(0, static_cast<int>(m.size))) << "16-bit bounds, unsigned";
        EXPECT_EQ(desk.Position(IDC_PROGRESS), 0);
    }
    ASSERT_EQ(desk.FileDialogs().size(), 3u);
    // The first dialog is checked fully: an open dialog, first filter selected, default extension
    // bin, only the read-only box hidden, and no initial file or folder.
    const auto& f = desk.FileDialogs()[0];
    EXPECT_TRUE(f.open);
    EXPECT_EQ(f.filter, kEepromFilter);
    EXPECT_EQ(f.filterIndex, 1u);
    EXPECT_EQ(f.defExt, "bin");
    EXPECT_EQ(f.flags, OFN_HIDEREADONLY);
    EXPECT_EQ(f.initialFile, "");
    EXPECT_EQ(f.initialDir, "");
}

TEST_F(EepromTest, AFailedReadOutLeavesTheTechniciansFileAlone)
{
    struct Case {
        const char* name;
        long eepromCount;  // bytes the instrument sends; -1 all
        bool noAnswer;
        bool missingFolder; // the chosen file cannot be created
        const char* box;
    };
    const Case cases[] = {
        {"one byte short", 8191, false, false, "Error while Receiving EEPROM Data"},
        {"no answer", -1, true, false, "Communication Error"},
        {"file cannot be created", -1, false, true, "Can't open File"},
    };
    ByteVec const previous = Pattern(8192, 99);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::InstrumentOptions options;
        options.eepromCount = c.eepromCount;
        options.noAnswerEeprom = c.noAnswer;
        Start(kKelda518, options);
        // The last case writes no backup.bin itself. Its checks rely on the file left by the
        // earlier cases, so the case order matters. The folder "gone" never appears.
        std::string const path = c.missingFolder ? dir / "gone/backup.bin" : dir.Write("backup.bin", previous);
        desk.ExpectBox(c.box);
        ui->Press(IDC_READ_EEPROM, path);

        EXPECT_EQ(ReadAll(dir / "backup.bin"), previous);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"backup.bin"}) << "no file left half-written";
        EXPECT_TRUE(ui->Idle());
        EXPECT_EQ(ui->Log(), "");
    }
}

TEST_F(EepromTest, ReceivesExactlyTheEepromSizeAndDropsOneByteMore)
{
    // A KELDA517 (32 KiB) answers a tool set for KELDA518 (8 KiB, same command).
    Start(kKelda517, {}, KIND_KELDA518);
    std::string const path = dir / "e.bin";
    desk.ExpectBox("EEPROM Data received");
    ui->Press(IDC_READ_EEPROM, path);

    // Only the first 8192 bytes of this memory end up in the file.
    ByteVec const& memory = Instrument().Memory(Area::Eeprom);
    EXPECT_EQ(ReadAll(path), ByteVec(memory.begin(), memory.begin() + 8192));
    std::uint8_t next = 0;
    // One byte is taken from what is still in the line's input.
    ASSERT_EQ(ui->dlg.m_port.ReadByte(&next), 1);
    EXPECT_EQ(next, memory[8193]) << "byte 8192 was read and dropped; the rest stays in the input";
}

TEST_F(EepromTest, UpdateTakesOnlyAFileOfTheModelsEepromSize)
{
    struct Case {
        const Model* model;
        std::size_t fileSize;
        bool accepted;
    };
    // KELDA517 takes only 32768 bytes and the other two only 8192. 8191 bytes is refused as well.
    const Case cases[] = {
        {&kKelda517, 8192, false},  {&kKelda518, 8192, true},  {&kOsk742, 8192, true},
        {&kKelda517, 32768, true},  {&kKelda518, 32768, false}, {&kOsk742, 8191, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model->name) + " with " + std::to_string(c.fileSize) + " bytes");
        Start(*c.model);
        ByteVec const image = Pattern(c.fileSize, 5);
        std::string const path = dir.Write("image.bin", image);
        // A snapshot taken before the press lets a refused file be shown to leave the memory
        // unchanged.
        ByteVec const before = Instrument().Memory(Area::Eeprom);
        desk.ExpectBox(c.accepted ? "Update successful!" : "Wrong Programming-File");
        ui->Press(IDC_UPDATE_EEPROM, path);
        ASSERT_TRUE(ui->WaitIdle());

        if (c.accepted) {
            // An accepted image replaces the simulator's EEPROM exactly.
            EXPECT_EQ(Instrument().Memory(Area::Eeprom), image);
            ASSERT_GE(Wire().size(), 2u);
            EXPECT_EQ(Wire()[0], c.model->writeCommand);
            EXPECT_EQ(Wire()[1], 0x02) << "the first frame follows at once: no area byte";
            std::string const log = ui->Log();
            EXPECT_EQ(log.rfind("Loading File: image.bin\r\nSending Data...\r\n", 0), 0u) << log;
            EXPECT_NE(log.find("Ready:\r\nUPDATE OK\r\n"), std::string::npos) << log;
            EXPECT_EQ(ui->dlg.m_transferBuffer, nullptr);
        } else {
            // A refused file sends nothing and leaves the memory as in the snapshot.
            EXPECT_TRUE(Wire().empty());
            EXPECT_EQ(Instrument().Memory(Area::Eeprom), before);
            EXPECT_EQ(ui->Log(), "Loading File: image.bin\r\n");
        }
    }
}

TEST_F(EepromTest, UpdateWithoutAStartSignalIsACommunicationError)
{
    sim::InstrumentOptions options;
    // The instrument gives no start signal for the EEPROM update.
    options.noAnswerEeprom = true;
    Start(kOsk742, options);
    std::string const path = dir.Write("image.bin", Pattern(8192, 6));
    desk.ExpectBox("Communication Error");
    ui->Press(IDC_UPDATE_EEPROM, path);
    ASSERT_TRUE(ui->WaitIdle());

    // Only the write command 'E' is sent; no frame follows.
    EXPECT_EQ(Wire(), ByteVec{'E'});
    EXPECT_EQ(ui->Log(), "Loading File: image.bin\r\nSending Data...\r\nCOM ERROR\r\n");
    EXPECT_EQ(ui->dlg.m_transferBuffer, nullptr);
    // 1000 ms allows one 300 ms read window with room to spare, but not a long wait.
    EXPECT_LE(clock.NowMs(), 1000u) << "one read window of 300 ms decides";
}

TEST_F(EepromTest, AChatteringInstrumentIsWaitedForAtMost199Bytes)
{
    // Never "CC": the worker gives up its wait after 199 bytes and leaves the
    // start to the sender, which gives up after 16 more.
    ScriptedPeer peer;
    // The peer only ever sends "x", and the dialog talks to it through a virtual line of its own.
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
