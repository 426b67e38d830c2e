// Our small dialog framework: windows and controls by identifier, message
// tables, data exchange, modal dialogs, message boxes, the open-file dialog,
// PostMessage from any thread and SendMessage that runs on the UI thread.
//
// The framework keeps the state of every window and control itself (text,
// visibility, enabled, list items, selection, progress range and position,
// edit selection). A Desktop (desktop.h) shows that state to a person (Qt,
// Win32), to a test (script) or on a terminal (console), feeds the user's
// actions back in, runs the modal loops and answers message boxes and file
// dialogs.
//
// Threads: the thread that runs the application is the UI thread. Every call
// that touches a window from another thread (SetWindowText, ShowWindow,
// MessageBox, SendMessage, ...) is carried out on the UI thread while the
// caller waits, as SendMessage does on Windows. PostMessage never waits.
#pragma once

#include "framework/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CWnd;
class CDialog;
class CDataExchange;
struct DialogTemplate;
namespace fw {
class Desktop;
struct Window;
} // namespace fw

// ---------------------------------------------------------------- message tables

// One entry of a message table: a window message, or a WM_COMMAND notification
// code with a control identifier, mapped to a member handler.
struct MessageMapEntry {
    UINT message = 0; // WM_xxx
    UINT code = 0;    // notification code, for WM_COMMAND entries
    UINT id = 0;      // control identifier, for WM_COMMAND entries
    std::function<LRESULT(CWnd&, WPARAM, LPARAM)> handler;
};

struct MessageMap {
    const MessageMap* base = nullptr;
    std::vector<MessageMapEntry> entries;
};

namespace msgmap {
// BN_CLICKED / CBN_SELCHANGE / EN_xxx of control id -> void T::fn()
template <class T>
MessageMapEntry Command(UINT code, UINT id, void (T::*fn)())
{
    return {WM_COMMAND, code, id, [fn](CWnd& w, WPARAM, LPARAM) -> LRESULT {
                (static_cast<T&>(w).*fn)();
                return 0;
            }};
}
// A window message -> LRESULT T::fn(WPARAM, LPARAM)
template <class T>
MessageMapEntry Message(UINT message, LRESULT (T::*fn)(WPARAM, LPARAM))
{
    return {message, 0, 0, [fn](CWnd& w, WPARAM wp, LPARAM lp) -> LRESULT {
                return (static_cast<T&>(w).*fn)(wp, lp);
            }};
}
// A window message -> void T::fn()
template <class T>
MessageMapEntry Message(UINT message, void (T::*fn)())
{
    return {message, 0, 0, [fn](CWnd& w, WPARAM, LPARAM) -> LRESULT {
                (static_cast<T&>(w).*fn)();
                return 0;
            }};
}
} // namespace msgmap

// ---------------------------------------------------------------- windows

class CMenu {
public:
    explicit CMenu(HWND owner) : m_owner(owner) {}
    BOOL AppendMenu(UINT flags, UINT id = 0, const std::string& text = {});

private:
    HWND m_owner;
};

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    // Modal message box owned by this window (none when it has no window).
    // Returns the button pressed (IDOK, ...).
    int MessageBox(const std::string& text, const std::string& caption = {}, UINT type = MB_OK);

    // The control with this identifier in this window, or nullptr. The
    // returned object lives as long as the window.
    CWnd* GetDlgItem(int id) const;
    BOOL ShowWindow(int cmd);
    BOOL EnableWindow(BOOL enable);
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    void UpdateWindow();
    BOOL IsIconic() const;
    void GetClientRect(RECT* rect) const;
    CMenu* GetSystemMenu(BOOL revert);
    HICON SetIcon(HICON icon, BOOL big);

    // Sent to this window: on the UI thread at once; from another thread the
    // call is carried out on the UI thread and waits for the result.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Queued for this window's UI thread; returns at once from any thread.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Dispatches a message through the message table, then to DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Attaches this object to an existing window (controls bound by DDX_Control).
    void Attach(HWND hwnd);
    HWND Detach();
    // Destroys this object's dialog window (WM_DESTROY is sent first).
    BOOL DestroyWindow();

protected:
    virtual const MessageMap* GetMessageMap() const;
};

// Controls: thin wrappers that send the control's messages.
class CButton : public CWnd {};
class CStatic : public CWnd {};
class CEdit : public CWnd {};
class CComboBox : public CWnd {
public:
    int AddString(const std::string& text);
    void ResetContent();
    int SetCurSel(int index);
    int GetCurSel() const;
    int GetCount() const;
    std::string GetLBText(int index) const;
};
class CProgressCtrl : public CWnd {
public:
    void SetRange(short lower, short upper);
    void SetRange32(int lower, int upper);
    int SetPos(int pos);
    int GetPos() const;
    void GetRange(int& lower, int& upper) const;
};

// ---------------------------------------------------------------- dialogs

class CDataExchange {
public:
    CDataExchange(CDialog& dlg, BOOL save) : m_pDlgWnd(&dlg), m_bSaveAndValidate(save) {}
    CDialog* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};

// Binds a control object to the dialog's control with this identifier.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
// Copies text between a string member and the control (direction by pDX).
void DDX_Text(CDataExchange* pDX, int id, std::string& value);

class CDialog : public CWnd {
public:
    // templateId names a template registered with RegisterDialogTemplate.
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Creates the window from its template, runs OnInitDialog and the modal
    // loop until EndDialog; destroys the window and returns the result.
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    virtual BOOL OnInitDialog();
    virtual void OnOK();     // UpdateData(TRUE), EndDialog(IDOK)
    virtual void OnCancel(); // EndDialog(IDCANCEL)

    // DoModal in two halves, for desktops that drive the loop themselves (the
    // script desktop): BeginModal creates the window and runs OnInitDialog
    // (nullptr when the template is unknown); FinishModal destroys the window
    // and returns the EndDialog result (-1 when it never ended).
    HWND BeginModal();
    INT_PTR FinishModal();

    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);

private:
    UINT m_templateId;
    CWnd* m_pParent;
};

// Painting inside a WM_PAINT handler, on the surface the desktop paints on.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* wnd);
    HDC GetSafeHdc() const { return m_hDC; }
    void DrawIcon(int x, int y, HICON icon);

private:
    HDC m_hDC;
};

// ---------------------------------------------------------------- file dialog

constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;

struct OPENFILENAME {
    HWND hwndOwner = nullptr;
    std::string lpstrFilter;  // "Name(.ext)|*.ext|...|" as given to CFileDialog
    DWORD nFilterIndex = 1;   // 1-based: the first filter is selected
    std::string lpstrInitialDir; // empty: the desktop's default directory
    DWORD Flags = 0;
    std::string lpstrDefExt;
    std::string lpstrFile; // initial file name in, chosen path out
};

class CFileDialog {
public:
    CFileDialog(BOOL openFileDialog, const char* defExt = nullptr, const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                CWnd* parent = nullptr);
    // IDOK with a chosen path, IDCANCEL when the user cancelled.
    INT_PTR DoModal();
    std::string GetPathName() const;
    std::string GetFileName() const; // the name without its directory
    OPENFILENAME m_ofn;

private:
    BOOL m_open;
};

// ---------------------------------------------------------------- application

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    virtual BOOL InitInstance();
    CWnd* m_pMainWnd = nullptr;
    std::string m_pszAppName = "UPDATE";
};

// The application's standard message box (the application's name as caption).
int AfxMessageBox(const std::string& text, UINT type = MB_OK);
CWinApp* AfxGetApp();

namespace fw {
// Runs the application on this thread with this desktop: InitInstance is
// called, and the process's UI thread is the calling thread.
int RunApplication(CWinApp& app, Desktop& desktop);
// The desktop in force (set by RunApplication or a test).
Desktop& CurrentDesktop();
void SetCurrentDesktop(Desktop* desktop);
// Marks the calling thread as the UI thread (RunApplication does this).
void SetUiThread();
bool OnUiThread();

// The runtime's plain thread start: runs fn(arg) on a new thread.
// Returns a handle that can be joined; never null on success.
struct ThreadHandle;
std::shared_ptr<ThreadHandle> BeginThread(void (*fn)(void*), void* arg);
// Waits for the thread to end.
void JoinThread(const std::shared_ptr<ThreadHandle>& thread);
bool ThreadRunning(const std::shared_ptr<ThreadHandle>& thread);

// Dialog templates and strings are data (app/templates.cpp registers them).
void RegisterDialogTemplate(const DialogTemplate& tpl);
const DialogTemplate* FindDialogTemplate(UINT id);
void RegisterString(UINT id, const std::string& text);
std::string LoadString(UINT id);
// Icons are images the application draws itself.
HICON LoadIcon(UINT id);
} // namespace fw
