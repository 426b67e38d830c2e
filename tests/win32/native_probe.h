// What a test of the Win32 desktop sees and does on the real windows, without
// <windows.h> (whose names clash with the framework's): native windows as
// opaque pointers, texts in UTF-8. native_probe_win32.cpp makes the calls.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace probe {

using Native = void*;

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << '(' << r.left << ',' << r.top << ")-(" << r.right << ',' << r.bottom << ')';
}

// Runs fn once, soon, from whatever message loop this thread is in (a modal
// dialog's, a message box's, the file dialog's).
void Soon(const std::function<void()>& fn, unsigned ms = 100);
// Runs this thread's messages until done() or the time is up; false on time-out.
bool PumpUntil(const std::function<bool()>& done, unsigned ms = 10000);

std::string Text(Native w);
bool Visible(Native w);
Native Owner(Native w);
Native Item(Native dialog, int id);
// The visible dialog (class #32770) owned by owner with this caption, or nullptr.
Native DialogOver(Native owner, const std::string& caption);
// The child window's rectangle in its dialog's client coordinates.
Rect ItemRect(Native dialog, int id);
// A rectangle in dialog units as this dialog's pixels.
Rect DialogUnits(Native dialog, int x, int y, int cx, int cy);
std::vector<std::string> ComboItems(Native combo);

void Click(Native button);             // BM_CLICK
void PostKey(Native w, int virtualKey); // a key press queued to the window, as the keyboard delivers it
void SysCommand(Native dialog, unsigned command);
void SetItemText(Native dialog, int id, const std::string& text);
void Minimise(Native dialog);
// The system menu's items: text, or "-" for a separator; with their command identifiers.
std::vector<std::pair<std::string, unsigned>> SystemMenu(Native dialog);

constexpr int kEnter = 0x0D, kEscape = 0x1B;
constexpr unsigned kClose = 0xF060;

} // namespace probe
