// Update Firmware and Update Bootrom against the simulated instruments, on
// the virtual line and through the termios backend on a pseudo-terminal: the
// bytes on the wire, the log and boxes, the file checks, the failures, and
// the way back to idle.
#include "support/instrument_suite.h"
#include "support/scripted_peer.h"
#include "support/virtual_instrument.h"

#include <algorithm>

using namespace testsupport;
using sim::InstrumentKind;

namespace {

// The filter string the Open dialog must be given: description and pattern pairs separated by '|',
// ending in '|'.
const char* const kBinFilter = "BIN Files(.bin)|*.bin|All Files(.*)|*.*|";

struct FirmwareTest : InstrumentSuite {};
// Cases on the virtual line alone: devices that behave as no simulated
// instrument does, time-outs that take minutes in real time, and the decoder
// model chosen with an instrument on the line.
struct FirmwareVirtualTest : VirtualInstrumentTest {};

// The log's beginning for instruments that do not erase first; the OSK742 cases spell out their
// own text with "Erasing Flash...".
std::string LogPrefix(const std::string& name) { return "Loading File: " + name + "\r\nSending Data...\r\n"; }

bool EndsWith(const std::string& s, const std::string& tail)
{
    // The size check comes first so that s.size() - tail.size() cannot wrap around when tail is
    // longer than s.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    // The search restarts one character after each hit, so overlapping hits are counted: "aaa"
    // holds "aa" twice.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

namespace {

struct UpdateCase {
    const char* name;
    const char* model;
    int kind;
    int button;
    std::size_t size;
};

// Sizes cover both ends of the accepted ranges: 65536 and 1048576 bytes for firmware, 0 and 65536
// for the boot ROM, and 70000, which is not a multiple of 1024.
const UpdateCase kUpdates[] = {
    {"Kelda517Firmware64KiB", "KELDA517", KIND_KELDA517, IDC_UPDATE_FIRMWARE, 65536},
    {"Kelda517Firmware1MiB", "KELDA517", KIND_KELDA517, IDC_UPDATE_FIRMWARE, 1048576},
    {"Kelda517Bootrom64KiB", "KELDA517", KIND_KELDA517, IDC_UPDATE_BOOTROM, 65536},
    {"Kelda518Bootrom64KiB", "KELDA518", KIND_KELDA518, IDC_UPDATE_BOOTROM, 65536},
    {"Osk740Firmware70000Bytes", "OSK740", KIND_OSK740, IDC_UPDATE_FIRMWARE, 70000},
    // An empty boot-ROM file passes the checks: EOT only, 100 % shown.
    {"Kelda517EmptyBootrom", "KELDA517", KIND_KELDA517, IDC_UPDATE_BOOTROM, 0},
    // The OSK742 erases its flash on 'F' and takes no area byte.
    {"Osk742Firmware64KiB", "OSK742", KIND_OSK742, IDC_UPDATE_FIRMWARE, 65536},
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

// Combined with every transport, so each update case runs once on the virtual line and once on
// each other transport AllTransports yields.
struct FirmwareUpdateTest : InstrumentSuiteOf<std::tuple<TransportParam, UpdateCase>> {};

} // namespace

TEST_P(FirmwareUpdateTest, ReachesTheInstrumentByteForByte)
{
    UpdateCase const c = std::get<1>(GetParam());
    bool const firmware = c.button == IDC_UPDATE_FIRMWARE;
    // Only the OSK742 erases; it gets 'F' where the others get 0x18 followed by an area byte.
    bool const erases = c.kind == KIND_OSK742;
    std::string const kept = simDir / "received.bin";
    // trim-fill: it keeps what the file held, without the last block's fill.
    Start(c.model, c.kind, {"--trim-fill", firmware ? "--firmware-out" : "--bootrom-out", kept});
    ByteVec const image = Pattern(c.size, 7);
    std::string const path = dir.Write("image.bin", image);

    desk.ExpectBox("Update successful!");
    ui->Run(c.button, path);

    std::string const log = ui->Log();
    std::string const start =
        erases ? "Loading File: image.bin\r\nErasing Flash...\r\nSending Data...\r\n" : LogPrefix("image.bin");
    EXPECT_EQ(log.rfind(start, 0), 0u) << log;
    EXPECT_TRUE(EndsWith(log, "Ready:\r\nUPDATE OK\r\n")) << log;
    EXPECT_EQ(ui->dlg.m_percentText, "100 %");
    EXPECT_EQ(ui->dlg.m_transferBuffer, nullptr);
    EXPECT_TRUE(ui->Idle());
    // Kept reads back what the simulator stored, up to the image's size, so the comparison covers
    // every byte of the file.
    EXPECT_TRUE(Kept(kept, image.size()) == image) << "the received image differs from the file";

    const ByteVec& wire = Wire();
    // times[i] is when wire[i] was heard, so differences between entries measure the tool's pauses
    // between bytes.
    const std::vector<std::uint64_t>& times = line->HeardTimes();
    // Pauses are exact on the virtual clock; on a real line the simulator's
    // reads lag as the system schedules them.
    bool const exact = !line->RealTime();
    // At least three bytes are always expected, even for the empty image (0x18, area byte, EOT),
    // so indexing wire[2] is in range.
    ASSERT_GE(wire.size(), 3u);
    if (erases) {
        EXPECT_EQ(wire[0], 'F');
        EXPECT_EQ(wire[1], 0x02) << "the first frame follows 'F' directly: neither 'A' nor 'B'";
        if (exact) {
            EXPECT_GE(times[1] - times[0], 7000u) << "the erase pause";
        }
    } else {
        EXPECT_EQ(wire[0], 0x18);
        EXPECT_EQ(wire[1], firmware ? 'A' : 'B');
        if (exact) {
            EXPECT_GE(times[1] - times[0], 1000u) << "the area byte waits for the pause after the answer";
        }
        // With size 0 there is no frame, and EOT (0x04) follows the area byte directly.
        EXPECT_EQ(wire[2], c.size ? 0x02 : 0x04) << "then the first frame, or EOT for an empty image";
    }
    // Exactly one stored event: a second one would mean the image was written twice, none that the
    // transfer never completed.
    EXPECT_EQ(Count(line->Events(), firmware ? "firmware stored" : "boot area stored"), 1) << line->Events();
}

INSTANTIATE_TEST_SUITE_P(, FirmwareUpdateTest, ::testing::Combine(AllTransports(), ::testing::ValuesIn(kUpdates)),
                         [](const auto& info) {
                             // Test names join the transport's name and the case's name with "_".
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST_P(FirmwareTest, TheFileDialogAsksForBinFiles)
{
    Start("KELDA517", KIND_KELDA517);
    ui->dlg.SetLogText("old text\r\n");
    // Cancelling the file dialog ends the command before anything reaches the port, so the wire
    // must stay empty.
    desk.ExpectFileCancel();
    desk.Click(IDC_UPDATE_FIRMWARE);

    ASSERT_EQ(desk.FileDialogs().size(), 1u);
    // Besides the filter, the dialog must default to the extension "bin" and offer no initial file
    // name.
    ExpectOpenFileDialog(desk.FileDialogs()[0], kBinFilter, "bin", "");
    EXPECT_EQ(desk.FileDialogs()[0].owner, ui->dlg.m_hWnd);
    // The log is cleared as soon as the button is pressed, so the old text is gone even though the
    // command was cancelled.
    EXPECT_EQ(ui->Log(), "") << "cancelling leaves the log cleared";
    EXPECT_TRUE(ui->Idle());
    EXPECT_TRUE(Wire().empty());
}

TEST_P(FirmwareTest, LengthRulesDecideBeforeAnythingIsSent)
{
    struct Case {
        int button;
        std::size_t size;
        const char* refusal; // nullptr: accepted
    };
    // The bounds are inclusive: firmware needs 65536 to 1048576 bytes, with 65535 refused as a
    // wrong file and 1048577 as too large; a boot ROM may hold 0 to 65536 bytes and is refused
    // from 65537 on.
    const Case cases[] = {
        {IDC_UPDATE_FIRMWARE, 65535, "Wrong Programming-File"},
        {IDC_UPDATE_FIRMWARE, 65536, nullptr},
        {IDC_UPDATE_FIRMWARE, 1048576, nullptr},
        {IDC_UPDATE_FIRMWARE, 1048577, "File size too large to fit in Flash"},
        {IDC_UPDATE_BOOTROM, 0, nullptr},
        {IDC_UPDATE_BOOTROM, 65536, nullptr},
        {IDC_UPDATE_BOOTROM, 65537, "Wrong Programming-File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.button == IDC_UPDATE_BOOTROM ? " boot ROM" : " firmware"));
        // The instrument ignores the update byte: an accepted file ends in
        // "Communication Error" without a transfer.
        Start("KELDA517", KIND_KELDA517, {"--no-answer", "update"});
        std::string const path = dir.Write("f.bin", Pattern(c.size, 1));

        // A refused file brings its own box; an accepted one goes on to 0x18, meets silence, and
        // ends in "Communication Error".
        desk.ExpectBox(c.refusal ? c.refusal : "Communication Error");
        ui->Run(c.button, path);

        if (c.refusal) {
            // A refusal comes right after the loading line, before "Sending Data..." and before
            // any byte is written.
            EXPECT_EQ(ui->Log(), "Loading File: f.bin\r\n");
            EXPECT_TRUE(Wire().empty());
        } else {
            EXPECT_EQ(ui->Log(), LogPrefix("f.bin") + "COM ERROR\r\n");
            EXPECT_EQ(ui->dlg.m_transferSize, c.size);
            // Only 0x18 went out: without the instrument's answer the tool never sends the area
            // byte.
            EXPECT_EQ(Wire(), ByteVec{0x18}) << "no area byte without an answer";
        }
        EXPECT_EQ(ui->dlg.m_transferBuffer, nullptr);
    }
}

TEST_P(FirmwareTest, ABlockTheInstrumentFoundDamagedIsSentAgain)
{
    std::string const kept = simDir / "received.bin";
    Start("KELDA518", KIND_KELDA518, {"--nak-block", "3", "--firmware-out", kept}); // NAKs the first arrival of block 3
    ByteVec const image = Pattern(65536, 5);
    std::string const path = dir.Write("fw.bin", image);

    desk.ExpectBox("Update successful!");
    ui->Run(IDC_UPDATE_FIRMWARE, path);

    ByteVec got = Kept(kept, image.size());
    // Kept may hold more than the image (the last block's fill), so it is cut to the image's size
    // before the comparison.
    got.resize(image.size());
    EXPECT_EQ(got, image);
    EXPECT_EQ(Count(line->Events(), "firmware stored"), 1) << line->Events();
}

TEST_P(FirmwareTest, FilesThatCannotBeReadAreRefused)
{
    Start("KELDA517", KIND_KELDA517);
    fs::create_directory(dir.Path() / "folder.bin");
    // A missing file and a folder named like a .bin file both fail to open and must end the same
    // way, with no buffer left allocated.
    for (const std::string& path : {(dir.Path() / "missing.bin").string(), (dir.Path() / "folder.bin").string()}) {
        SCOPED_TRACE(path);
        desk.ExpectBox("Can't open File");
        ui->Run(IDC_UPDATE_FIRMWARE, path);
        EXPECT_EQ(ui->dlg.m_transferBuffer, nullptr);
    }
    // The wire is checked only after both attempts: neither may have sent a byte.
    EXPECT_TRUE(Wire().empty());
}

INSTANTIATE_TEST_SUITE_P(, FirmwareTest, AllTransports(), TransportName);

TEST_F(FirmwareVirtualTest, ALongEraseWithProgressDotsIsWaitedFor)
{
    // After the area byte this instrument erases for 40 s, printing a dot
    // every 500 ms, then asks with "CC" and takes the frames.
    testsupport::ScriptedPeer inst;
    // Counts every byte received after the area byte; 64 KiB arrives as 64 frames of 1029 bytes,
    // so a multiple of 1029 marks a frame boundary.
    std::size_t frameBytes = 0;
    bool receiving = false;
    // The instrument answers 0x18 with 0x06 and only then receives the area byte.
    inst.OnByte(0x18, Bytes({0x06}));
    inst.OnEachByte([&](ScriptedPeer& p, std::uint8_t b, std::uint64_t now) {
        if (!receiving && b == 'A') {
            receiving = true;
            // 80 dots, one every 500 ms from 0.5 s to 40 s after the area byte.
            for (std::uint32_t t = 500; t <= 40000; t += 500)
                p.Send(Bytes("."), now, t);
            p.Send(Bytes("CC"), now, 40500);
            // A further 'C' a second after "CC" tests that extra start requests are not taken as
            // answers to a frame.
            p.Send(Bytes("C"), now, 41500);
        } else if (receiving && b == 0x04 && frameBytes % 1029 == 0) {
            p.Send(Bytes("\x06Ready:\r\n"), now);
        } else if (receiving && ++frameBytes % 1029 == 0) {
            p.Send(Bytes({0x06}), now);
        }
    });
    plat::VirtualLine line(inst);
    ui.emplace(desk, line.Path(), KIND_KELDA517);
    std::string const path = dir.Write("fw.bin", Pattern(65536, 6));

    desk.ExpectBox("Update successful!");
    ui->Run(IDC_UPDATE_FIRMWARE, path);

    // Exactly 64 × 1029 bytes means that no block was sent twice in spite of the dots and the
    // extra 'C's.
    EXPECT_EQ(frameBytes, 64u * 1029u);
    EXPECT_TRUE(EndsWith(ui->Log(), "Ready:\r\nUPDATE OK\r\n")) << ui->Log();
    ui->dlg.CloseComPort();
    // The dialog is closed and released here, while the line it is open on still exists.
    ui.reset();
}

TEST_F(FirmwareVirtualTest, StartRequestsQueuedDuringTheEraseDoNotAnswerBlockOne)
{
    // This OSK742 asks with 'C' once a second from the moment it gets 'F',
    // all through the 7 s in which the tool does not read, until the first
    // frame begins; then it acknowledges every frame.
    testsupport::ScriptedPeer inst;
    std::size_t frameBytes = 0;
    bool asked = false;
    inst.OnEachByte([&](ScriptedPeer& p, std::uint8_t b, std::uint64_t now) {
        if (!asked && b == 'F') {
            asked = true;
            // Seven 'C's, at 1 s to 7 s after 'F', all arrive while the tool is not reading and
            // wait in the line's queue.
            for (std::uint32_t t = 1000; t <= 7000; t += 1000)
                p.Send(Bytes("C"), now, t);
        } else if (asked && b == 0x04 && frameBytes % 1029 == 0) {
            p.Send(Bytes("\x06Ready:\r\n"), now);
        } else if (asked && ++frameBytes % 1029 == 0) {
            p.Send(Bytes({0x06}), now);
        }
    });
    plat::VirtualLine line(inst);
    ui.emplace(desk, line.Path(), KIND_OSK742);
    std::string const path = dir.Write("fw.bin", Pattern(65536, 9));

    desk.ExpectBox("Update successful!");
    ui->Run(IDC_UPDATE_FIRMWARE, path);

    // If a queued 'C' were taken as block 1's acknowledgement, a block would be sent again or
    // skipped, and the count would differ.
    EXPECT_EQ(frameBytes, 64u * 1029u) << "each block sent once";
    ui->dlg.CloseComPort();
    ui.reset();
}

TEST_F(FirmwareVirtualTest, AnInstrumentThatHangsUpIsReportedWithTheSystemsReason)
{
    struct Case {
        const char* name;
        std::size_t hangUpAfter; // bytes the tool wrote
        const char* tail;        // the log's end
        const char* box;
    };
    const Case cases[] = {
        {"before its answer", 1, "hung up\r\nCOM ERROR\r\n", "Communication Error"},
        {"inside the first block", 2 + 500, "hung up\r\nUPDATE ERROR\r\n", "Error during update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedPeer inst;
        // 0x18 is answered with 0x06 and 'A' with "CCC", so the transfer starts unless the line
        // has already been hung up.
        inst.OnByte(0x18, Bytes({0x06})).OnByte('A', Bytes("CCC")).HangUpAfterWritten(c.hangUpAfter);
        plat::VirtualLine line(inst);
        ui.emplace(desk, line.Path(), KIND_KELDA517);
        std::string const path = dir.Write("fw.bin", Pattern(65536, 8));
        std::uint64_t const start = clock.NowMs();

        desk.ExpectBox(c.box);
        ui->Run(IDC_UPDATE_FIRMWARE, path);

        EXPECT_TRUE(EndsWith(ui->Log(), c.tail)) << ui->Log();
        // Measured on the virtual clock: a hang-up must be noticed at once, not after a time-out.
        EXPECT_LT(clock.NowMs() - start, 5000u) << "no time-outs waited out on a dead line";
        ui->dlg.CloseComPort();
        ui.reset();
    }
}

TEST_F(FirmwareVirtualTest, AChatteringInstrumentCannotHoldTheWorker)
{
    // Answers 0x18 with a byte every 5 ms for 100 s and never asks for a
    // transfer: the worker stops listening after a bounded number of bytes.
    testsupport::ScriptedPeer chatter;
    // One 'x' every 5 ms for 100 s gives about 20000 bytes, none of which asks for a transfer.
    chatter.SendEvery(testsupport::Bytes("x"), 5, 0, 100000);
    plat::VirtualLine line(chatter);
    ui.emplace(desk, line.Path(), KIND_KELDA517);
    std::string const path = dir.Write("fw.bin", Pattern(65536, 4));

    desk.ExpectBox("Error during update");
    ui->Run(IDC_UPDATE_FIRMWARE, path);

    const ByteVec& wire = chatter.Received();
    ASSERT_GE(wire.size(), 2u);
    EXPECT_EQ(wire[0], 0x18);
    EXPECT_EQ(wire[1], 'A');
    // The chatter counts as the answer to 0x18: the area byte must follow within 30 s, long before
    // the chatter ends at 100 s.
    EXPECT_LT(chatter.ReceivedTimes()[1], 30000u) << "the area byte went out long before the chatter ended";
    EXPECT_TRUE(EndsWith(ui->Log(), "UPDATE ERROR\r\n"));
    ui->dlg.CloseComPort();
    ui.reset();
}

TEST_F(FirmwareVirtualTest, FailuresEndWithTheirBoxAndBackToIdle)
{
    struct Case {
        const char* name;
        sim::InstrumentKind model;
        int kind;
        sim::InstrumentOptions options;
        const char* log;
        const char* box;
    };
    // Each options value changes one behaviour of the simulated instrument and leaves the rest as
    // default.
    sim::InstrumentOptions silent, noStart, cancel, noEotAck;
    silent.silent = true;
    noStart.noStart = true;
    cancel.cancelBlock = 2;
    noEotAck.noEotAck = true;
    // Silence before the answer gives "Communication Error"; every failure after the answer gives
    // "Error during update".
    const Case cases[] = {
        {"KELDA517 silent", InstrumentKind::KELDA517, KIND_KELDA517, silent, "COM ERROR\r\n", "Communication Error"},
        {"OSK742 silent", InstrumentKind::OSK742, KIND_OSK742, silent, "COM ERROR\r\n", "Communication Error"},
        {"never asks for the transfer", InstrumentKind::KELDA517, KIND_KELDA517, noStart, "UPDATE ERROR\r\n", "Error during update"},
        {"cancels at block 2", InstrumentKind::KELDA517, KIND_KELDA517, cancel, "UPDATE ERROR\r\n", "Error during update"},
        {"EOT not acknowledged", InstrumentKind::KELDA517, KIND_KELDA517, noEotAck, "UPDATE ERROR\r\n", "Error during update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.model, c.kind, c.options);
        std::string const path = dir.Write("fw.bin", Pattern(65536, 2));

        desk.ExpectBox(c.box);
        ui->Run(IDC_UPDATE_FIRMWARE, path);

        EXPECT_TRUE(EndsWith(ui->Log(), c.log)) << ui->Log();
        // Each failure must still release the transfer buffer, so the next case starts from idle.
        EXPECT_EQ(ui->dlg.m_transferBuffer, nullptr);
        ui->dlg.CloseComPort();
        ui.reset();
    }
}

TEST_F(FirmwareVirtualTest, UpdateFirmwareOnTheDecoderBoardIsTheRootFileSystemDownload)
{
    Start(InstrumentKind::KELDA517, KIND_MPEG4DECODER);
    // The box is expected before the click because the decoder download shows it before opening
    // its file dialog.
    desk.ExpectBox(""); // the decoder download's own preparation box
    desk.ExpectFileCancel();
    desk.Click(IDC_UPDATE_FIRMWARE);
    ASSERT_EQ(desk.FileDialogs().size(), 1u);
    // The decoder board's download proposes this file name, unlike the firmware update's empty
    // initial file.
    EXPECT_EQ(desk.FileDialogs()[0].initialFile, "tlv_rootfs.bin");
}
