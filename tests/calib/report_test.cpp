// CalibrationValues and MeasProtocol against the simulated instruments, on
// the virtual line and through the termios backend on a pseudo-terminal: the
// serial number as the proposed file name, the report saved byte for byte
// (and nothing that came before it), the 65,535-byte cut, and the failures
// that leave no file.
#include "support/instrument_suite.h"
#include "support/scripted_peer.h"
#include "support/virtual_instrument.h"

#include "operations/sernum_dlg.h"

using namespace testsupport;

namespace {

struct Operation {
    const char* name;
    int button;
    std::uint8_t command;
    const char* option; // tarvel-sim's option for the report's content
    const char* filter;
    const char* received;
};
const Operation kCalibration{"calibration values", IDC_CALIBRATION, 'P', "--calibration",
                             "Cal Files(.txt)|*.txt|All Files(.*)|*.*|", "Cal Data received"};
const Operation kProtocol{"measurement protocol", IDC_MEAS_PROTOCOL, 'A', "--protocol",
                          "Meas Files(.txt)|*.txt|All Files(.*)|*.*|", "MeasProtocol received"};

// A text of exactly n bytes in lines ended by CR LF.
ByteVec CrLfText(std::size_t n)
{
    std::string text;
    for (int line = 1; text.size() < n; ++line)
        text += "Value " + std::to_string(line) + ": " + std::to_string(line * 37 % 1000) + "\r\n";
    text.resize(n - 2);
    text += "\r\n";
    return ByteVec(text.begin(), text.end());
}

struct ReportTest : InstrumentSuite {};

TEST_P(ReportTest, SavesTheReportExactlyAsReceived)
{
    struct Case {
        const char* model;
        int kind;
        const Operation* op;
        const char* file;    // the file chosen, which is the proposed one where there is one
        bool serialFirst;    // the serial number is read for the proposed name
    };
    const Case cases[] = {
        {"KELDA517", KIND_KELDA517, &kCalibration, "10000.txt", true},
        {"KELDA517", KIND_KELDA517, &kProtocol, "10000.txt", true},
        {"OSK742", KIND_OSK742, &kCalibration, "OSK742.txt", false},
    };
    ByteVec const report = CrLfText(300);
    std::string const source = simDir.Write("report.txt", report);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.op->name);
        Start(c.model, c.kind, {c.op->option, source});
        std::string const path = dir.Write(c.file, ByteVec(5000, 'x')); // replaced without a question
        bool busyWhileBoxOpen = false;
        std::string logWhileBoxOpen;
        desk.ExpectBox(c.op->received, [&] {
            logWhileBoxOpen = ui->Log();
            busyWhileBoxOpen = !desk.Enabled(IDC_EXIT) && desk.Visible(IDC_PROGRESS) && desk.Visible(IDC_STATUS) &&
                               !desk.Visible(IDC_PERCENT) && desk.Text(IDC_STATUS) == "Download Progress";
        });
        ui->Press(c.op->button, path);

        EXPECT_EQ(ReadAll(path), report);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{c.file});
        EXPECT_EQ(logWhileBoxOpen, "Data stored in file: " + std::string(c.file) + "\r\n");
        EXPECT_TRUE(busyWhileBoxOpen);
        EXPECT_TRUE(ui->Idle());
        EXPECT_EQ(ui->Log(), "");

        ExpectOpenFileDialog(desk.FileDialogs().back(), c.op->filter, "txt", c.serialFirst ? c.file : "");
        ByteVec const wire = c.serialFirst ? ByteVec{0x13, c.op->command} : ByteVec{c.op->command};
        EXPECT_EQ(Wire(), wire) << "the serial number first, where it names the file";
        fs::remove(path);
    }
}

TEST_P(ReportTest, TheSerialNumberNamesTheFileOnlyForKelda)
{
    struct Case {
        const char* model;
        int kind;
        const char* serial;
        const char* proposed;
        ByteVec wire;
    };
    const Case cases[] = {
        {"KELDA517", KIND_KELDA517, "10000", "10000.txt", {0x13}},
        {"KELDA518", KIND_KELDA518, "54321", "54321.txt", {0x13}},
        {"OSK742", KIND_OSK742, "10000", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Start(c.model, c.kind, {"--serial", c.serial});
        g_sernumDlg.m_strSerial = "unchanged";
        desk.ExpectFileCancel();
        ui->Press(IDC_CALIBRATION);

        ASSERT_FALSE(desk.FileDialogs().empty());
        EXPECT_EQ(desk.FileDialogs().back().initialFile, c.proposed);
        EXPECT_EQ(g_sernumDlg.m_strSerial, *c.proposed ? c.serial : "unchanged");
        EXPECT_TRUE(ui->Idle());
        EXPECT_EQ(Wire(), c.wire) << "cancelling sends no command byte";
    }
}

TEST_P(ReportTest, NoAnswerMeansNoFile)
{
    struct Case {
        const char* name;
        const char* model;
        int kind;
        int button;
        std::vector<std::string> options;
        bool asked; // the file dialog was shown: the serial number was answered
        ByteVec wire;
    };
    const Case cases[] = {
        {"no calibration values", "KELDA517", KIND_KELDA517, IDC_CALIBRATION, {"--no-answer", "calibration"}, true,
         {0x13, 'P'}},
        {"no protocol", "KELDA518", KIND_KELDA518, IDC_MEAS_PROTOCOL, {"--no-answer", "protocol"}, true, {0x13, 'A'}},
        {"no serial number", "KELDA518", KIND_KELDA518, IDC_MEAS_PROTOCOL,
         {"--no-answer", "protocol", "--no-answer", "serial"}, false, {0x13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.model, c.kind, c.options);
        std::size_t const fileDialogs = desk.FileDialogs().size();
        if (c.asked)
            desk.ExpectFile(dir / "report.txt");
        desk.ExpectBox("Communication Error");
        ui->Press(c.button);

        EXPECT_EQ(desk.FileDialogs().size(), fileDialogs + (c.asked ? 1 : 0)) << "asked before any file";
        EXPECT_TRUE(dir.Names().empty());
        EXPECT_TRUE(ui->Idle());
        EXPECT_EQ(ui->Log(), "");
        EXPECT_EQ(Wire(), c.wire);
    }
}

TEST_P(ReportTest, ALongReportIsCutAt65535Bytes)
{
    ByteVec const report = CrLfText(70000);
    Start("OSK742", KIND_OSK742, {"--calibration", simDir.Write("long.txt", report)});
    std::string const path = dir / "cal.txt";
    desk.ExpectBox("Cal Data received");
    ui->Press(IDC_CALIBRATION, path);

    EXPECT_EQ(ReadAll(path), ByteVec(report.begin(), report.begin() + 65535));
    EXPECT_EQ(desk.Range(IDC_PROGRESS), std::pair(0, 65535));
    std::uint8_t next = 0;
    ASSERT_EQ(ui->dlg.m_port.ReadByteTimeout(1000, &next), 1); // a second: a real line may lag
    EXPECT_EQ(next, report[65536]) << "one byte more was read and dropped; the rest stays in the input";
}

INSTANTIATE_TEST_SUITE_P(, ReportTest, AllTransports(), TransportName);

// Devices that behave as no simulated instrument does, on the virtual line.
struct ReportScriptedTest : VirtualInstrumentTest {};

TEST_F(ReportScriptedTest, WhatFollowsTheSerialNumberIsNotPartOfTheReport)
{
    // The reply ends with CR LF after its EOT; the report follows 'P'.
    ByteVec const report = CrLfText(300);
    ScriptedPeer peer;
    peer.OnByte(0x13, Bytes("\x02" "12345" "\x04" "\r\n")).OnByte('P', report);
    plat::VirtualLine line(peer);
    InstrumentDialog dialog(desk, line.Path(), KIND_KELDA517);
    std::string const path = dir / "12345.txt";
    desk.ExpectBox("Cal Data received");
    dialog.Press(IDC_CALIBRATION, path);
    EXPECT_EQ(ReadAll(path), report);
    EXPECT_EQ(peer.Received(), (ByteVec{0x13, 'P'}));
}

} // namespace
