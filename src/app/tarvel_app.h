// CTarvelApp: the application object. InitInstance runs the start-up check
// and the main dialog, and returns FALSE so the application ends with it.
#pragma once

#include "framework/framework.h"
#include "serial/enum_ports.h"

#include <functional>
#include <vector>

class CTarvelApp : public CWinApp {
public:
    CTarvelApp();
    // The socket start-up check (box 103 and FALSE when it fails), then the
    // main dialog, modally. Always FALSE: there is no message loop after it.
    BOOL InitInstance() override;

    // The model the main dialog starts with (CTarvelDlg::m_startKind).
    int m_startKind = 0;
    // How the main dialog finds its ports (CTarvelDlg::m_enumeratePorts);
    // empty: the dialog's own.
    std::function<void(std::vector<SSerInfo>&, bool)> m_enumeratePorts;
};

// The one application object of the program (tests make their own).
extern CTarvelApp theApp;
