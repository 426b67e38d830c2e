/*
 * Carries out the probe calls with the Win32 API. Each Native is cast back to an HWND, and texts
 * cross between UTF-8 and UTF-16 through the code-page conversion calls. Soon registers a thread
 * timer whose callback takes the stored function out of a shared map before running it, so each
 * scheduled function runs at most once. It runs only while some loop on this thread dispatches
 * messages, such as a modal dialog's loop, a message box's loop or PumpUntil. The query helpers
 * read window text, visibility, owners, rectangles, combo-box items and system-menu entries into
 * plain values.
 */
#include "native_probe.h"

#include <windows.h>

#include <map>

namespace probe {
namespace {

HWND H(Native w) { return static_cast<HWND>(w); }

std::wstring Wide(const std::string& s)
{
    // With -1 as the length, the count includes the terminating NUL, so "ab" gives n = 3. The
    // second call fills the buffer, and the resize drops the NUL.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    out.resize(out.size() - 1);
    return out;
}

std::string Narrow(const wchar_t* s)
{
    // Same two-call pattern as Wide: size first (NUL included), then convert, then drop the NUL.
    int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// Timer id to function, shared by every Soon call; ids come from SetTimer with no window.
std::map<UINT_PTR, std::function<void()>>& Pending()
{
    static std::map<UINT_PTR, std::function<void()>> pending;
    return pending;
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    // A thread timer repeats, so it is killed first; otherwise fn, if it pumps messages (a nested
    // dialog), could see it fire again.
    KillTimer(nullptr, id);
    auto it = Pending().find(id);
    if (it == Pending().end())
        return;
    // Moved out and erased before the call, so fn may call Soon itself without disturbing this
    // entry or running twice.
    auto fn = std::move(it->second);
    Pending().erase(it);
    fn();
}

} // namespace

// With no window, SetTimer returns a fresh id, and the callback runs only while this thread
// dispatches messages.
void Soon(const std::function<void()>& fn, unsigned ms) { Pending()[SetTimer(nullptr, 0, ms, OnTimer)] = fn; }

bool PumpUntil(const std::function<bool()>& done, unsigned ms)
{
    DWORD const start = GetTickCount();
    // done() is checked before any pumping, so a condition already true returns at once. The
    // unsigned tick difference stays right across a counter wrap.
    while (!done()) {
        if (GetTickCount() - start > ms)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
    return true;
}

std::string Text(Native w)
{
    // Zero-filled so a failed call reads as an empty string; longer texts are cut at 1023 units.
    wchar_t buf[1024] = {};
    GetWindowTextW(H(w), buf, 1024);
    return Narrow(buf);
}

bool Visible(Native w) { return IsWindowVisible(H(w)) != 0; }
Native Owner(Native w) { return GetWindow(H(w), GW_OWNER); }
Native Item(Native dialog, int id) { return GetDlgItem(H(dialog), id); }

Native DialogOver(Native owner, const std::string& caption)
{
    HWND w = nullptr;
    // Each call continues the search after w through the top-level windows of the dialog class.
    while ((w = FindWindowExW(nullptr, w, L"#32770", nullptr)))
        if (IsWindowVisible(w) && GetWindow(w, GW_OWNER) == H(owner) && Text(w) == caption)
            return w;
    return nullptr;
}

Rect ItemRect(Native dialog, int id)
{
    RECT r;
    GetWindowRect(GetDlgItem(H(dialog), id), &r);
    // Treats the RECT as two points and converts them from screen to dialog client coordinates.
    MapWindowPoints(nullptr, H(dialog), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right, r.bottom};
}

Rect DialogUnits(Native dialog, int x, int y, int cx, int cy)
{
    // Position and size are converted each on its own, as the dialog manager places a control.
    RECT r{x, y, cx, cy};
    MapDialogRect(H(dialog), &r);
    // right and bottom held cx and cy, which MapDialogRect scales as lengths, so they are added to
    // the scaled origin.
    return {r.left, r.top, r.left + r.right, r.top + r.bottom};
}

std::vector<std::string> ComboItems(Native combo)
{
    std::vector<std::string> items;
    int const n = static_cast<int>(SendMessageW(H(combo), CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        wchar_t buf[512] = {};
        // Each item is read into a 512-unit buffer.
        SendMessageW(H(combo), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
        items.push_back(Narrow(buf));
    }
    return items;
}

void Click(Native button) { SendMessageW(H(button), BM_CLICK, 0, 0); }

void PostKey(Native w, int virtualKey)
{
    // lParam 1 is a repeat count of 1. 0xC0000001 adds the previous-state and transition bits that
    // mark a key release.
    PostMessageW(H(w), WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 1);
    PostMessageW(H(w), WM_KEYUP, static_cast<WPARAM>(virtualKey), 0xC0000001);
}

void SysCommand(Native dialog, unsigned command) { SendMessageW(H(dialog), WM_SYSCOMMAND, command, 0); }
void SetItemText(Native dialog, int id, const std::string& text) { SetDlgItemTextW(H(dialog), id, Wide(text).c_str()); }
void Minimise(Native dialog) { ShowWindow(H(dialog), SW_MINIMIZE); }

std::vector<std::pair<std::string, unsigned>> SystemMenu(Native dialog)
{
    std::vector<std::pair<std::string, unsigned>> items;
    // FALSE returns the window's own menu rather than resetting it.
    HMENU menu = GetSystemMenu(H(dialog), FALSE);
    int const n = GetMenuItemCount(menu);
    for (int i = 0; i < n; ++i) {
        wchar_t buf[256] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = buf;
        info.cch = 256;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        // Separators carry no text and are reported as "-".
        items.emplace_back((info.fType & MFT_SEPARATOR) ? std::string("-") : Narrow(buf), info.wID);
    }
    return items;
}

} // namespace probe
