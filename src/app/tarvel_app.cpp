/*
 * The constructor registers the resources. InitInstance requires Winsock 1.1, then runs the main
 * dialog modally with the configured start model and port enumeration.
 */
#include "app/tarvel_app.h"

#include "app/resource.h"
#include "app/resources.h"
#include "app/tarvel_dlg.h"
#include "platform/sockets.h"

CTarvelApp::CTarvelApp()
{
    RegisterTarvelResources();
}

BOOL CTarvelApp::InitInstance()
{
    plat::WSADATA data;
    if (plat::WSAStartup(plat::MAKEWORD(1, 1), &data) != 0) {
        AfxMessageBox(fw::LoadString(IDP_SOCKETS_INIT_FAILED));
        return FALSE;
    }
    // A start-up that succeeded with another version is undone by WSACleanup before the program
    // refuses to run.
    if (data.wVersion != plat::MAKEWORD(1, 1)) {
        plat::WSACleanup();
        AfxMessageBox(fw::LoadString(IDP_SOCKETS_INIT_FAILED));
        return FALSE;
    }

    CTarvelDlg dlg;
    g_pMainDlg = &dlg;
    m_pMainWnd = &dlg;
    // The dialog starts with the first listed port selected.
    dlg.m_nPortIndex = 0;
    dlg.m_startKind = m_startKind;
    if (m_enumeratePorts)
        dlg.m_enumeratePorts = m_enumeratePorts;
    dlg.DoModal();
    // Nothing may reach the dialog through these once it is gone.
    g_pMainDlg = nullptr;
    m_pMainWnd = nullptr;
    return FALSE;
}
