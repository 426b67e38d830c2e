// CalibrationValues and MeasProtocol against the simulated instruments on the
// virtual line: the serial number as the proposed file name, the report saved
// byte for byte (and nothing that came before it), the 65,535-byte cut, and
// the failures that leave no file.
#include "support/scripted_peer.h"
#include "support/virtual_instrument.h"

#include "operations/sernum_dlg.h"

using namespace testsupport;
using sim::InstrumentKind;

namespace {

// One report operation: its button, the command byte that asks for the report, the file dialog's
// filter and the caption of the success box.
struct Operation {
    const char* name;
    int button;
    std::uint8_t command;
    const char* filter;
    const char* received;
};
const Operation kCalibration{"calibration values", IDC_CALIBRATION, 'P', "Cal Files(.txt)|*.txt|All Files(.*)|*.*|",
                             "Cal Data received"};
const Operation kProtocol{"measurement protocol", IDC_MEAS_PROTOCOL, 'A', "Meas Files(.txt)|*.txt|All Files(.*)|*.*|",
                          "MeasProtocol received"};

// A text of exactly n bytes in lines ended by CR LF.
ByteVec CrLfText(std::size_t n)
{
    // Lines are added until there are at least n bytes, then the text is cut to n - 2 and CR LF is
    // appended. For n = 300 the result is exactly 300 bytes ending in "\r\n". n must be at least
    // 2.
    std::string text;
    for (int line = 1; text.size() < n; ++line)
        text += "Value " + std::to_string(line) + ": " + std::to_string(line * 37 % 1000) + "\r\n";
    text.resize(n - 2);
    text += "\r\n";
    return ByteVec(text.begin(), text.end());
}

struct ReportTest : VirtualInstrumentTest {};

TEST_F(ReportTest, SavesTheReportExactlyAsReceived)
{
    ByteVec const report = CrLfText(300);
    // Both reports get the same content, so either button saves the same bytes.
    for (const Operation& op : {kCalibration, kProtocol}) {
        SCOPED_TRACE(op.name);
        sim::InstrumentOptions options;
        options.calibration = report;
        options.protocol = report;
        Start(InstrumentKind::KELDA517, KIND_KELDA517, options);
        // An older 5000-byte file under the proposed name must be overwritten and shortened to the
        // report, not appended to.
        std::string const path = dir.Write("10000.txt", ByteVec(5000, 'x')); // replaced without a question
        bool busyWhileBoxOpen = false;
        std::string logWhileBoxOpen;
        // The callback runs while the box is open, so it sees the log and the busy layout before
        // the dialog turns idle again.
        desk.ExpectBox(op.received, [&] {
            logWhileBoxOpen = ui->Log();
            busyWhileBoxOpen = !desk.Enabled(IDC_EXIT) && desk.Visible(IDC_PROGRESS) && desk.Visible(IDC_STATUS) &&
                               !desk.Visible(IDC_PERCENT) && desk.Text(IDC_STATUS) == "Download Progress";
        });
        ui->Press(op.button, path);

        EXPECT_EQ(ReadAll(path), report);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"10000.txt"});
        // Wire holds the bytes the instrument received: 0x13 for the serial number, then the
        // operation's command byte.
        EXPECT_EQ(Wire(), (ByteVec{0x13, op.command})) << "the serial number first";
        EXPECT_EQ(logWhileBoxOpen, "Data stored in file: 10000.txt\r\n");
        EXPECT_TRUE(busyWhileBoxOpen);
        EXPECT_TRUE(ui->Idle());
        EXPECT_EQ(ui->Log(), "");

        const auto& f = desk.FileDialogs().back();
        EXPECT_TRUE(f.open);
        EXPECT_EQ(f.filter, op.filter);
        EXPECT_EQ(f.filterIndex, 1u);
        EXPECT_EQ(f.defExt, "txt");
        EXPECT_EQ(f.flags, OFN_HIDEREADONLY);
        EXPECT_EQ(f.initialDir, "");
    }
}

TEST_F(ReportTest, TheSerialNumberNamesTheFileOnlyForKelda)
{
    struct Case {
        const char* name;
        InstrumentKind model;
        int kind;
        const char* serial;
        const char* proposed;
        ByteVec wire;
    };
    // Only the Kelda models are asked for their serial number (0x13) and propose it as the name.
    // OSK742 sends nothing before the file dialog.
    const Case cases[] = {
        {"KELDA517", InstrumentKind::KELDA517, KIND_KELDA517, "10000", "10000.txt", {0x13}},
        {"KELDA518", InstrumentKind::KELDA518, KIND_KELDA518, "54321", "54321.txt", {0x13}},
        {"OSK742", InstrumentKind::OSK742, KIND_OSK742, "10000", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::InstrumentOptions options;
        options.serial = c.serial;
        Start(c.model, c.kind, options);
        // A sentinel value shows whether the operation stored the serial number in the shared
        // dialog object.
        g_sernumDlg.m_strSerial = "unchanged";
        desk.ExpectFileCancel();
        ui->Press(IDC_CALIBRATION);

        ASSERT_FALSE(desk.FileDialogs().empty());
        EXPECT_EQ(desk.FileDialogs().back().initialFile, c.proposed);
        EXPECT_EQ(Wire(), c.wire) << "cancelling sends no command byte";
        // A non-empty proposal means the serial number was read and stored. Otherwise the sentinel
        // must stay.
        EXPECT_EQ(g_sernumDlg.m_strSerial, *c.proposed ? c.serial : "unchanged");
        EXPECT_TRUE(ui->Idle());
    }
}

TEST_F(ReportTest, NoAnswerMeansNoFile)
{
    struct Case {
        const char* name;
        bool noSerial; // the serial number is not answered
        ByteVec wire;
    };
    // When the serial number is not answered, no file dialog opens and no report command follows
    // 0x13.
    for (const Case& c : {Case{"no report", false, {0x13, 'A'}}, Case{"no serial number", true, {0x13}}}) {
        SCOPED_TRACE(c.name);
        sim::InstrumentOptions options;
        options.noAnswerProtocol = true;
        options.noAnswerSerial = c.noSerial;
        Start(InstrumentKind::KELDA518, KIND_KELDA518, options);
        std::size_t const fileDialogs = desk.FileDialogs().size();
        // A file choice is scripted only for the case that reaches the file dialog.
        if (!c.noSerial)
            desk.ExpectFile(dir / "protocol.txt");
        desk.ExpectBox("Communication Error");
        ui->Press(IDC_MEAS_PROTOCOL);

        EXPECT_EQ(desk.FileDialogs().size(), fileDialogs + (c.noSerial ? 0 : 1)) << "asked before any file";
        EXPECT_EQ(Wire(), c.wire);
        EXPECT_TRUE(dir.Names().empty());
        EXPECT_TRUE(ui->Idle());
        EXPECT_EQ(ui->Log(), "");
    }
}

TEST_F(ReportTest, WhatFollowsTheSerialNumberIsNotPartOfTheReport)
{
    // The reply ends with CR LF after its EOT; the report follows 'P'.
    ByteVec const report = CrLfText(300);
    ScriptedPeer peer;
    // The peer answers 0x13 with STX, the serial, EOT and a trailing CR LF. That CR LF must not
    // appear at the start of the saved report.
    peer.OnByte(0x13, Bytes("\x02" "12345" "\x04" "\r\n")).OnByte('P', report);
    plat::VirtualLine line(peer);
    InstrumentDialog dialog(desk, line.Path(), KIND_KELDA517);
    std::string const path = dir / "12345.txt";
    desk.ExpectBox("Cal Data received");
    dialog.Press(IDC_CALIBRATION, path);
    EXPECT_EQ(ReadAll(path), report);
    EXPECT_EQ(peer.Received(), (ByteVec{0x13, 'P'}));
}

TEST_F(ReportTest, ALongReportIsCutAt65535Bytes)
{
    // 70000 bytes, more than the 65535 that the dialog saves.
    ByteVec const report = CrLfText(70000);
    sim::InstrumentOptions options;
    options.calibration = report;
    Start(InstrumentKind::OSK742, KIND_OSK742, options);
    std::string const path = dir / "cal.txt";
    desk.ExpectBox("Cal Data received");
    ui->Press(IDC_CALIBRATION, path);

    EXPECT_EQ(ReadAll(path), ByteVec(report.begin(), report.begin() + 65535));
    // The progress bar's range is the cut length, not the report's length.
    EXPECT_EQ(desk.Range(IDC_PROGRESS), std::pair(0, 65535));
    std::uint8_t next = 0;
    // The next byte waiting is report[65536], so byte 65535 was read and dropped and nothing after
    // it was taken.
    ASSERT_EQ(ui->dlg.m_port.ReadByte(&next), 1);
    EXPECT_EQ(next, report[65536]) << "one byte more was read and dropped; the rest stays in the input";
}

} // namespace
