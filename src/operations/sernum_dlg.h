// CSernumDlg: the small dialog (template 130) in which the technician edits
// an instrument's serial number and sends it with "Update".
#pragma once

#include "framework/framework.h"

#include <string>

class CSernumDlg : public CDialog {
public:
    explicit CSernumDlg(CWnd* parent = nullptr);

    // The serial number as text, bound to the edit 1058. Keeps its text from
    // one use of the dialog to the next.
    std::string m_strSerial;

    // "Update" (1059, the default button): a number from 10000 to 99999 is
    // sent to the instrument as its five digits and the dialog ends with
    // IDOK; anything else shows "Serial Number out of range" and the dialog
    // stays open. A send that fails (the port cannot be opened, a write
    // fails) keeps the dialog open too, a failed write with the box
    // "Communication Error".
    void OnUpdate();
    // The OK command only copies the edit's text into m_strSerial; it never
    // ends the dialog (Enter presses "Update" instead).
    void OnOK() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    const MessageMap* GetMessageMap() const override;
};

// The one serial-number dialog, alive for the whole run.
extern CSernumDlg g_sernumDlg;
