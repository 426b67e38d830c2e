/*
 * Constructs the About box and registers the resources its template needs.
 */
#include "app/about_dlg.h"

#include "app/resource.h"
#include "app/resources.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX)
{
    RegisterTarvelResources();
}
