// The dialog's routines that open, configure and close its one port for the
// entry selected in the COM-port list.
#include "app/tarvel_dlg.h"

using namespace plat;

namespace {

// The line settings of the two open routines; both run 8 data bits and one
// stop bit, and neither checks the parity of received bytes.
struct Line {
    DWORD baud;
    BYTE parity;
};
constexpr Line kInstruments{38400, EVENPARITY};
constexpr Line kDecoderBoard{115200, NOPARITY};

void LogReason(CTarvelDlg& dlg, const std::string& what, const std::string& reason)
{
    dlg.AppendLogText(what + ": " + reason + "\r\n");
}

void OpenSelectedPort(CTarvelDlg& dlg, const Line& line)
{
    dlg.PullDialogData();
    if (dlg.m_nPortIndex < 0 || static_cast<std::size_t>(dlg.m_nPortIndex) >= dlg.m_aPorts.size()) {
        dlg.MessageBox("Invalid argument: no serial port is selected", "Error", MB_ICONHAND);
        return;
    }
    std::string const path = dlg.m_aPorts[static_cast<std::size_t>(dlg.m_nPortIndex)].strDevicePath;
    CSerialPort& port = dlg.m_port;

    bool const opened = port.OpenPort(path) != 0;
    if (!opened) {
        LogReason(dlg, "Can't open com port " + path, port.FailureReason());
        dlg.MessageBox("Can't open com port", "Error", MB_ICONHAND);
        // Goes on: the configuration then fails on the invalid handle with its own boxes.
    }
    if (!port.ConfigurePort(line.baud, 8, 0, line.parity, ONESTOPBIT)) {
        if (opened)
            LogReason(dlg, "Cannot configure " + path, port.FailureReason());
        dlg.MessageBox("Cannot Configure Communication Port", "Error", MB_ICONHAND);
        port.ClosePort();
        return;
    }
    if (!port.ConfigureTimeouts(0, 100, 0, 0, 0)) {
        LogReason(dlg, "Cannot set the time-outs of " + path, port.FailureReason());
        dlg.MessageBox("Cannot Configure Communication Timeouts", "Error", MB_ICONHAND);
        port.ClosePort();
    }
}

} // namespace

void CTarvelDlg::OpenComPort() { OpenSelectedPort(*this, kInstruments); }

bool CTarvelDlg::PortReady()
{
    if (!m_port.m_bReady)
        OpenComPort();
    return m_port.m_bReady != 0;
}

bool CTarvelDlg::InputDrained()
{
    if (m_port.DrainInputFast() != SERIAL_LINE_NOT_QUIET)
        return true;
    AppendLogText(m_port.NotQuietText() + "\r\n");
    UpdateWindow();
    return false;
}

void CTarvelDlg::OpenComPortHighSpeed() { OpenSelectedPort(*this, kDecoderBoard); }

void CTarvelDlg::CloseComPort() { m_port.ClosePort(); }
