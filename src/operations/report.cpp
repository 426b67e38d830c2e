// CalibrationValues and MeasProtocol: an instrument's text report received
// until the instrument falls silent, and saved exactly as it arrived.
#include "app/tarvel_dlg.h"

#include "operations/download.h"
#include "operations/sernum_dlg.h"

#include <string>
#include <vector>

namespace {

// The longest report kept; a longer one is cut there.
constexpr int kReportLimit = 65535;

struct Report {
    std::uint8_t tarvel::DeviceModel::*command; // the model's byte that asks for the report
    const char* filter;
    const char* received; // the box after a successful save
};

const Report kCalibrationValues{&tarvel::DeviceModel::calibrationCommand, "Cal Files(.txt)|*.txt|All Files(.*)|*.*|",
                                "Cal Data received"};
const Report kMeasProtocol{&tarvel::DeviceModel::measProtocolCommand, "Meas Files(.txt)|*.txt|All Files(.*)|*.*|",
                           "MeasProtocol received"};

void ReadReport(CTarvelDlg& dlg, const Report& report)
{
    dlg.SetLogText("");
    if (!dlg.PortReady())
        return;
    if (!dlg.InputDrained()) {
        dlg.CommandBox("Communication Error");
        return;
    }

    const tarvel::DeviceModel& model = tarvel::ModelOf(dlg.DeviceKind);
    std::string defaultName;
    if (model.reportNamedBySerial) {
        int const serial = dlg.ReadSerialNumber();
        if (serial < 0) {
            dlg.CommandBox("Communication Error");
            return;
        }
        g_sernumDlg.m_strSerial = std::to_string(serial);
        defaultName = std::to_string(serial) + ".txt"; // any number of digits fits
    }

    CFileDialog fileDlg(TRUE, "txt", defaultName.empty() ? nullptr : defaultName.c_str(), OFN_HIDEREADONLY,
                        report.filter, &dlg);
    if (fileDlg.DoModal() != IDOK)
        return;
    std::string const path = fileDlg.GetPathName();
    std::string const name = fileDlg.GetFileName();

    tarvel::download::Begin(dlg, false);
    // What came after the serial-number reply, or while the file was being
    // chosen, must not open the report.
    if (!dlg.InputDrained()) {
        dlg.CommandBox("Communication Error");
        tarvel::download::End(dlg);
        return;
    }
    dlg.m_port.WriteByte(model.*report.command);
    std::vector<std::uint8_t> buffer(kReportLimit);
    int const count = dlg.ReceiveBlock(buffer.data(), kReportLimit);

    // A report that stops early is kept as far as it came.
    if (count == 0)
        dlg.CommandBox("Communication Error");
    else if (tarvel::download::Store(dlg, path, name, buffer.data(), static_cast<std::size_t>(count)))
        dlg.CommandBox(report.received);
    tarvel::download::End(dlg);
}

} // namespace

void CTarvelDlg::ReadCalibrationValues() { ReadReport(*this, kCalibrationValues); }

void CTarvelDlg::ReadMeasProtocol() { ReadReport(*this, kMeasProtocol); }

void CTarvelDlg::OnCalibrationValues() { ReadCalibrationValues(); }

void CTarvelDlg::OnMeasProtocol() { ReadMeasProtocol(); }
