// CDialog, data exchange and the open-file dialog.

#include "framework/internal.h"

using fw::detail::RunOnUi;

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_pParent(parent) {}

CDialog::~CDialog()
{
    // Destroyed here, while this is still a CDialog, so WM_DESTROY reaches a
    // whole object; a derived class that handles WM_DESTROY destroys its
    // window in its own destructor.
    DestroyWindow();
}

// Runs on the UI thread and returns nullptr when the template is unknown or this object's window
// is still alive. The owner is the parent's window, else the application's main window (unless
// that is this dialog), else the most recent live dialog.
HWND CDialog::BeginModal()
{
    HWND h = nullptr;
    RunOnUi([&] {
        const DialogTemplate* tpl = fw::FindDialogTemplate(m_templateId);
        if (!tpl || fw::IsWindow(m_hWnd))
            return;
        HWND owner = nullptr;
        if (m_pParent)
            owner = m_pParent->m_hWnd;
        else if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd && app->m_pMainWnd != this)
            owner = app->m_pMainWnd->m_hWnd;
        // Without a parent a dialog is owned by the active window, as on Windows.
        if (!fw::IsWindow(owner))
            owner = fw::detail::LastDialog();
        h = fw::detail::CreateDialogWindow(*tpl, this, owner);
        if (fw::Desktop* d = fw::detail::DesktopOrNull())
            d->DialogCreated(h);
        OnInitDialog();
        // OnInitDialog may already have ended or destroyed the dialog, so the desktop hears
        // DialogShown only while the window still exists.
        if (fw::IsWindow(h))
            if (fw::Desktop* d = fw::detail::DesktopOrNull())
                d->DialogShown(h);
    });
    return h;
}

INT_PTR CDialog::FinishModal()
{
    INT_PTR r = -1;
    RunOnUi([&] {
        HWND h = m_hWnd;
        if (!fw::IsWindow(h))
            return;
        // The result is read before DestroyDialogWindow frees the window; a dialog that was never
        // ended yields -1.
        r = h->ended ? h->result : -1;
        fw::detail::DestroyDialogWindow(h);
    });
    return r;
}

INT_PTR CDialog::DoModal()
{
    INT_PTR r = -1;
    RunOnUi([&] {
        // BeginModal's own RunOnUi runs inline here because this lambda is already on the UI
        // thread.
        HWND h = BeginModal();
        if (!h)
            return;
        // An EndDialog called from OnInitDialog skips the loop, so FinishModal returns its result
        // at once.
        if (fw::IsWindow(h) && !h->ended)
            fw::CurrentDesktop().RunModalLoop(h);
        r = FinishModal();
    });
    return r;
}

void CDialog::EndDialog(int result)
{
    RunOnUi([&] {
        HWND h = m_hWnd;
        if (!fw::IsWindow(h))
            return;
        // Only marks the window. RunModalLoop returns when it sees the flag, and FinishModal
        // destroys the window afterwards.
        h->ended = true;
        h->result = result;
        fw::detail::Notify(h, fw::Change::Ended);
    });
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    RunOnUi([&] {
        CDataExchange dx(*this, saveAndValidate);
        DoDataExchange(&dx);
    });
    // Returns TRUE in every case, so OnOK always goes on to EndDialog.
    return TRUE;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DoDataExchange(CDataExchange*) {}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Reached after the message table, so a table entry for BN_CLICKED on IDOK or IDCANCEL takes
    // precedence over OnOK and OnCancel.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == IDOK) {
            OnOK();
            return 0;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            OnCancel();
            return 0;
        }
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}

// ---------------------------------------------------------------- data exchange

void DDX_Control(CDataExchange* pDX, int id, CWnd& control)
{
    // An object that is already attached is left alone, so repeated UpdateData calls bind each
    // control only once.
    if (control.m_hWnd)
        return;
    if (HWND c = fw::FindControl(pDX->m_pDlgWnd->m_hWnd, id))
        control.Attach(c);
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value)
{
    // An identifier with no control is skipped in both directions.
    HWND c = fw::FindControl(pDX->m_pDlgWnd->m_hWnd, id);
    if (!c)
        return;
    if (pDX->m_bSaveAndValidate)
        value = c->text;
    else
        fw::detail::Dispatch(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()));
}

// ---------------------------------------------------------------- file dialog

CFileDialog::CFileDialog(BOOL openFileDialog, const char* defExt, const char* fileName, DWORD flags,
                         const char* filter, CWnd* parent)
    : m_open(openFileDialog)
{
    m_ofn.hwndOwner = parent ? parent->m_hWnd : nullptr;
    // Null arguments become empty strings, because the OPENFILENAME fields are std::string.
    m_ofn.lpstrDefExt = defExt ? defExt : "";
    m_ofn.lpstrFile = fileName ? fileName : "";
    m_ofn.Flags = flags;
    m_ofn.lpstrFilter = filter ? filter : "";
}

INT_PTR CFileDialog::DoModal()
{
    bool other = !fw::OnUiThread();
    bool chosen = false;
    // Checked before queuing, so a quieted worker thread never waits for the UI thread. It is
    // checked again inside, because quieting may begin while the call is queued.
    if (other && fw::detail::QuietForOtherThreads())
        return IDCANCEL;
    RunOnUi([&] {
        if (other && fw::detail::QuietForOtherThreads())
            return;
        // An owner that is gone falls back to the live main window, or to no owner.
        if (!fw::IsWindow(m_ofn.hwndOwner)) {
            CWinApp* app = AfxGetApp();
            m_ofn.hwndOwner = app && app->m_pMainWnd && fw::IsWindow(app->m_pMainWnd->m_hWnd) ? app->m_pMainWnd->m_hWnd : nullptr;
        }
        fw::FileRequest request;
        request.owner = m_ofn.hwndOwner;
        request.open = m_open != FALSE;
        request.ofn = &m_ofn;
        chosen = fw::CurrentDesktop().ShowFileDialog(request);
    });
    return chosen ? IDOK : IDCANCEL;
}

std::string CFileDialog::GetPathName() const { return m_ofn.lpstrFile; }

std::string CFileDialog::GetFileName() const
{
    const std::string& path = m_ofn.lpstrFile;
    // For example, "C:\dir/a.txt" gives "a.txt" (either separator counts), and a path without any
    // separator is returned whole.
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
