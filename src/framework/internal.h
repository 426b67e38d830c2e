// Framework internals shared by its source files.
#pragma once

#include "framework/desktop.h"

#include <functional>

namespace fw::detail {

// Runs fn on the UI thread: at once when called there (or when no UI thread
// was set), otherwise queued and carried out while the caller waits.
void RunOnUi(const std::function<void()>& fn);

// The live-window registry.
void Register(Window* w);
void Unregister(Window* w);
bool Alive(HWND hwnd, std::uint64_t serial);
// The live window's serial, or 0. Any thread.
std::uint64_t SerialOf(HWND hwnd);

// Dispatches a message to the window's object, or to its default processing.
LRESULT Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The default processing of a window's messages (controls' own messages,
// dialog defaults).
LRESULT DefaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Tells the desktop in force, if any.
void Notify(HWND hwnd, Change what);
Desktop* DesktopOrNull();

// Creates a dialog window and its controls from the template.
Window* CreateDialogWindow(const DialogTemplate& tpl, CWnd* object, HWND owner);
// Sends WM_DESTROY, tells the desktop, detaches the objects and frees the window.
void DestroyDialogWindow(HWND dialog);

bool QuietForOtherThreads();
// The most recently created dialog that still exists (the active window), or nullptr.
HWND LastDialog();
// A message box owned by owner (or none), carried out on the UI thread; an
// empty caption is the application's name.
int ShowBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
HDC CurrentPainter(HWND hwnd);

} // namespace fw::detail
