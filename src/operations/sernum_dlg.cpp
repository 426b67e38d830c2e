#include "operations/sernum_dlg.h"

#include "app/resource.h"
#include "app/tarvel_dlg.h"
#include "operations/sernum.h"

CSernumDlg g_sernumDlg;

CSernumDlg::CSernumDlg(CWnd* parent) : CDialog(IDD_SERNUM, parent) {}

void CSernumDlg::DoDataExchange(CDataExchange* pDX) { DDX_Text(pDX, IDC_SERIAL_EDIT, m_strSerial); }

const MessageMap* CSernumDlg::GetMessageMap() const
{
    static const MessageMap map{nullptr, {msgmap::Command(BN_CLICKED, IDC_SERIAL_UPDATE, &CSernumDlg::OnUpdate)}};
    return &map;
}

void CSernumDlg::OnOK() { UpdateData(TRUE); }

void CSernumDlg::OnUpdate()
{
    UpdateData(TRUE);
    std::optional<std::string> const digits = tarvel::SerialDigits(m_strSerial);
    if (!digits) {
        MessageBox("Serial Number out of range", "ZEB_UPDATE", MB_OK);
        return;
    }
    // The edit shows what is sent, and the closing copy keeps it.
    m_strSerial = *digits;
    UpdateData(FALSE);
    if (!g_pMainDlg)
        return;
    if (!g_pMainDlg->SendSerialNumber()) {
        // The number did not reach the instrument: the dialog stays open for
        // another try or Cancel. A port that could not be opened has shown
        // its own boxes.
        if (g_pMainDlg->m_port.m_bReady)
            MessageBox("Communication Error", "ZEB_UPDATE", MB_OK);
        return;
    }
    CDialog::OnOK();
}
