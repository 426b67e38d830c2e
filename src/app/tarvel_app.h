// CTarvelApp: the application object. InitInstance runs the start-up check
// and the main dialog, and returns FALSE so the application ends with it.
#pragma once

#include "framework/framework.h"

class CTarvelApp : public CWinApp {
public:
    CTarvelApp();
    // The socket start-up check (box 103 and FALSE when it fails), then the
    // main dialog, modally. Always FALSE: there is no message loop after it.
    BOOL InitInstance() override;
};

// The one application object of the program (tests make their own).
extern CTarvelApp theApp;
