// CAboutDlg: the About box (template 100) with the icon and "V1.5"; OK ends it.
#pragma once

#include "framework/framework.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
};
