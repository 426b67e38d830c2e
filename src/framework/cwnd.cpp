// CWnd, the controls and CMenu: every operation is carried out on the UI
// thread (the caller waits when it runs on another thread).

#include "framework/internal.h"

using fw::detail::RunOnUi;

namespace {
// The base class's message map: no entries and a null base, so WindowProc's walk ends right after
// it.
const MessageMap g_emptyMap{};

// Turns a handle that fw::IsWindow rejects into nullptr, so callers need only a null check.
HWND Live(HWND h) { return fw::IsWindow(h) ? h : nullptr; }
} // namespace

// ---------------------------------------------------------------- CMenu

BOOL CMenu::AppendMenu(UINT flags, UINT id, const std::string& text)
{
    BOOL ok = FALSE;
    RunOnUi([&] {
        // Fails with FALSE once the owning window is gone.
        if (!fw::IsWindow(m_owner))
            return;
        // A separator entry stores empty text whatever text was passed; Notify then tells the
        // desktop that the menu changed.
        m_owner->systemMenu.push_back({flags, id, (flags & MF_SEPARATOR) ? std::string() : text});
        fw::detail::Notify(m_owner, fw::Change::Menu);
        ok = TRUE;
    });
    return ok;
}

// ---------------------------------------------------------------- CWnd

CWnd::~CWnd()
{
    HWND h = m_hWnd;
    if (!h)
        return;
    RunOnUi([&] {
        if (!fw::IsWindow(h))
            return;
        // Acts only while the window still belongs to this object. A dialog's window is destroyed
        // with it; any other window just loses the pointer, so nothing reaches the destroyed
        // object through it.
        if (h->object == this) {
            if (h->IsDialog())
                fw::detail::DestroyDialogWindow(h);
            else
                h->object = nullptr;
        }
    });
}

const MessageMap* CWnd::GetMessageMap() const { return &g_emptyMap; }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Walks from the most derived map through the base links, and the first matching entry wins,
    // so a derived class's entry overrides its base's. For WM_COMMAND, both the id and the
    // notification code must match.
    for (const MessageMap* map = GetMessageMap(); map; map = map->base) {
        for (const auto& e : map->entries) {
            if (e.message != message)
                continue;
            if (message == WM_COMMAND && (e.id != LOWORD(wParam) || e.code != HIWORD(wParam)))
                continue;
            return e.handler(*this, wParam, lParam);
        }
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return fw::detail::DefaultProc(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT r = 0;
    HWND h = m_hWnd;
    // The handle is read before the lambda runs, and the message is dispatched on the UI thread.
    RunOnUi([&] { r = fw::detail::Dispatch(h, message, wParam, lParam); });
    return r;
}

void CWnd::Attach(HWND hwnd)
{
    RunOnUi([&] {
        m_hWnd = hwnd;
        // Setting object makes GetDlgItem and message dispatch find this object for hwnd.
        if (hwnd)
            hwnd->object = this;
    });
}

HWND CWnd::Detach()
{
    HWND h = m_hWnd;
    RunOnUi([&] {
        // The window's pointer is cleared only while it still points at this object; m_hWnd is
        // cleared in every case.
        if (fw::IsWindow(h) && h->object == this)
            h->object = nullptr;
        m_hWnd = nullptr;
    });
    return h;
}

BOOL CWnd::DestroyWindow()
{
    BOOL ok = FALSE;
    RunOnUi([&] {
        HWND h = Live(m_hWnd);
        // Only dialog windows are destroyed; any other window, and a dead handle, give FALSE.
        if (!h || !h->IsDialog())
            return;
        fw::detail::DestroyDialogWindow(h);
        ok = TRUE;
    });
    return ok;
}

int CWnd::MessageBox(const std::string& text, const std::string& caption, UINT type)
{
    return fw::detail::ShowBox(m_hWnd, text, caption, type);
}

CWnd* CWnd::GetDlgItem(int id) const
{
    CWnd* result = nullptr;
    RunOnUi([&] {
        HWND c = fw::FindControl(Live(m_hWnd), id);
        if (!c)
            return;
        // An attached object is returned as it is.
        if (c->object) {
            result = c->object;
            return;
        }
        // Otherwise a CWnd held by the control itself is made once and reused, so repeated calls
        // return the same pointer.
        if (!c->tempObject) {
            c->tempObject = std::make_unique<CWnd>();
            c->tempObject->m_hWnd = c;
        }
        result = c->tempObject.get();
    });
    return result;
}

BOOL CWnd::ShowWindow(int cmd)
{
    BOOL was = FALSE;
    RunOnUi([&] {
        HWND h = Live(m_hWnd);
        if (!h)
            return;
        was = h->visible;
        // Any command other than SW_HIDE counts as showing. The earlier visibility is returned,
        // and Notify runs only when visibility changes.
        bool now = cmd != SW_HIDE;
        if (now != h->visible) {
            h->visible = now;
            fw::detail::Notify(h, fw::Change::Visible);
        }
    });
    return was;
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    BOOL wasDisabled = FALSE;
    RunOnUi([&] {
        HWND h = Live(m_hWnd);
        if (!h)
            return;
        // Returns whether the window was disabled before the call.
        wasDisabled = !h->enabled;
        if (h->enabled != (enable != FALSE)) {
            h->enabled = enable != FALSE;
            fw::detail::Notify(h, fw::Change::Enabled);
        }
    });
    return wasDisabled;
}

void CWnd::SetWindowText(const std::string& text)
{
    // Goes through SendMessage, so WM_SETTEXT passes through Dispatch on the UI thread.
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::string CWnd::GetWindowText() const
{
    std::string text;
    RunOnUi([&] {
        if (HWND h = Live(m_hWnd))
            text = h->text;
    });
    return text;
}

void CWnd::UpdateWindow()
{
    RunOnUi([&] {
        if (HWND h = Live(m_hWnd))
            fw::detail::Notify(h, fw::Change::Repaint);
    });
}

BOOL CWnd::IsIconic() const
{
    BOOL r = FALSE;
    RunOnUi([&] {
        HWND h = Live(m_hWnd);
        r = h && h->iconic;
    });
    return r;
}

void CWnd::GetClientRect(RECT* rect) const
{
    RunOnUi([&] {
        *rect = RECT{};
        if (HWND h = Live(m_hWnd)) {
            rect->right = h->clientWidth;
            rect->bottom = h->clientHeight;
        }
    });
}

CMenu* CWnd::GetSystemMenu(BOOL revert)
{
    CMenu* menu = nullptr;
    RunOnUi([&] {
        HWND h = Live(m_hWnd);
        // Only a dialog with WS_SYSMENU has a system menu; any other window gives null.
        if (!h || !h->IsDialog() || !(h->style & WS_SYSMENU))
            return;
        // Reverting drops every appended entry and returns null.
        if (revert) {
            h->systemMenu.clear();
            fw::detail::Notify(h, fw::Change::Menu);
            return;
        }
        // One CMenu per window, made on first request and held by the window.
        if (!h->menuObject)
            h->menuObject = std::make_unique<CMenu>(h);
        menu = h->menuObject.get();
    });
    return menu;
}

HICON CWnd::SetIcon(HICON icon, BOOL big)
{
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

// ---------------------------------------------------------------- controls

int CComboBox::AddString(const std::string& text) { return (int)SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())); }
void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT); }
int CComboBox::SetCurSel(int index) { return (int)SendMessage(CB_SETCURSEL, (WPARAM)(INT_PTR)index); }
int CComboBox::GetCurSel() const { return (int)const_cast<CComboBox*>(this)->SendMessage(CB_GETCURSEL); }
int CComboBox::GetCount() const { return (int)const_cast<CComboBox*>(this)->SendMessage(CB_GETCOUNT); }

std::string CComboBox::GetLBText(int index) const
{
    auto* self = const_cast<CComboBox*>(this);
    LRESULT len = self->SendMessage(CB_GETLBTEXTLEN, (WPARAM)(INT_PTR)index);
    // A negative length, such as CB_ERR for a bad index, gives an empty string. The buffer gets
    // one extra byte for the terminator, which resize then drops.
    if (len < 0)
        return {};
    std::string text((std::size_t)len + 1, '\0');
    self->SendMessage(CB_GETLBTEXT, (WPARAM)(INT_PTR)index, reinterpret_cast<LPARAM>(text.data()));
    text.resize((std::size_t)len);
    return text;
}

// The casts to unsigned short stop a negative lower limit from sign-extending into the upper half
// of the packed value; -1 is packed as 0xFFFF.
void CProgressCtrl::SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM((UINT)(unsigned short)lower, (UINT)(unsigned short)upper)); }
void CProgressCtrl::SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, (WPARAM)(INT_PTR)lower, upper); }
int CProgressCtrl::SetPos(int pos) { return (int)SendMessage(PBM_SETPOS, (WPARAM)(INT_PTR)pos); }
int CProgressCtrl::GetPos() const { return (int)const_cast<CProgressCtrl*>(this)->SendMessage(PBM_GETPOS); }

void CProgressCtrl::GetRange(int& lower, int& upper) const
{
    PBRANGE r;
    // The PBRANGE structure receives both limits, which are copied out.
    const_cast<CProgressCtrl*>(this)->SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&r));
    lower = r.iLow;
    upper = r.iHigh;
}

// ---------------------------------------------------------------- painting

CPaintDC::CPaintDC(CWnd* wnd) : m_hDC(fw::detail::CurrentPainter(wnd ? wnd->m_hWnd : nullptr)) {}

void CPaintDC::DrawIcon(int x, int y, HICON icon) { m_hDC->DrawIcon(x, y, icon); }
