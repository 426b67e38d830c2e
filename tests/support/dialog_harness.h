// The main dialog on the script desktop, with the port list a test gives.
//
//   DialogHarness h({testsupport::Port("virtual:1", "COM1 sim")});
//   h.desk.ExpectBox("Update successful!");
//   h.desk.Click(IDC_UPDATE_FIRMWARE);
//
// The dialog is opened (OnInitDialog has run) on the calling thread, which is
// the UI thread; g_pMainDlg points to it while the harness lives.
#pragma once

#include "app/tarvel_dlg.h"
#include "desktop/script/script_desktop.h"

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

inline SSerInfo Port(const std::string& devicePath, const std::string& friendlyName, const std::string& portName = {})
{
    SSerInfo p;
    p.strDevicePath = devicePath;
    p.strPortName = portName;
    p.strFriendlyName = friendlyName;
    return p;
}

class DialogHarness {
public:
    // ports: what the enumeration finds; enumerationError: raised after they
    // were found, as a failing scan does; startKind: the model the window
    // starts with (tarvel --device).
    explicit DialogHarness(std::vector<SSerInfo> ports = {}, std::optional<std::string> enumerationError = {},
                           int startKind = KIND_KELDA517)
    {
        dlg.m_startKind = startKind;
        dlg.m_enumeratePorts = [ports, enumerationError](std::vector<SSerInfo>& found, bool) {
            found = ports;
            if (enumerationError)
                throw EnumerationError(*enumerationError);
        };
        g_pMainDlg = &dlg;
        dlg.m_nPortIndex = 0;
        hwnd = desk.Open(dlg);
    }
    ~DialogHarness()
    {
        desk.Finish(dlg);
        g_pMainDlg = nullptr;
    }
    DialogHarness(const DialogHarness&) = delete;
    DialogHarness& operator=(const DialogHarness&) = delete;

    fw::ScriptDesktop desk; // outlives the dialog
    CTarvelDlg dlg;
    HWND hwnd = nullptr;
};

} // namespace testsupport
