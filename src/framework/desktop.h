// The framework's side towards a desktop: the state of every window, the
// Desktop interface that shows it, and the entry points by which a desktop
// feeds the user's actions back in and dispatches queued messages.
//
// The framework owns all window state (fw::Window). A desktop is told when a
// dialog is created, shown and destroyed and when a window's state changes;
// it runs the modal loops, shows message boxes and file dialogs, and wakes the
// UI thread when something was queued from another thread. All Desktop calls
// except Wake are made on the UI thread.
#pragma once

#include "framework/dialog_template.h"
#include "framework/framework.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fw {

enum class Kind { Dialog, PushButton, ComboBox, Edit, Static, Icon, Progress };

struct MenuItem {
    UINT flags = 0; // MF_STRING or MF_SEPARATOR
    UINT id = 0;
    std::string text;
};

// One window: a dialog or one of its controls. Read it on the UI thread only.
struct Window {
    std::uint64_t serial = 0; // unique for the process's life
    Kind kind = Kind::Static;
    int id = 0;                // control identifier; 0 for a dialog
    Window* parent = nullptr;  // a control's dialog, or a dialog's owner
    const DialogTemplate* dialogTemplate = nullptr; // dialogs
    const ControlTemplate* controlTemplate = nullptr; // controls
    DWORD style = 0;

    std::string text;   // caption, button text, edit or combo edit text
    bool visible = false;
    bool enabled = true;

    std::vector<std::string> items; // combo box
    int curSel = -1;
    int rangeLow = 0, rangeHigh = 100, pos = 0; // progress bar
    int selStart = 0, selEnd = 0;   // edit selection (caret at selEnd)
    int scrolledToCaret = -1;       // caret position at the last EM_SCROLLCARET

    HICON icon = nullptr;      // icon control image
    HICON bigIcon = nullptr, smallIcon = nullptr; // dialogs
    std::vector<MenuItem> systemMenu; // items appended to the system menu
    bool iconic = false;
    int clientWidth = 0, clientHeight = 0; // pixels, as the desktop lays it out

    bool ended = false; // EndDialog was called
    int result = 0;

    std::vector<std::unique_ptr<Window>> children; // controls in tab order
    CWnd* object = nullptr;            // the object whose WindowProc handles messages
    std::unique_ptr<CWnd> tempObject;  // returned by GetDlgItem when none is attached
    std::unique_ptr<CMenu> menuObject;
    void* peer = nullptr;              // the desktop's own data for this window

    Window* Child(int controlId) const;
    bool IsDialog() const { return kind == Kind::Dialog; }
};

// What changed in a window.
enum class Change { Text, Visible, Enabled, Items, Selection, Range, Position, EditSelection, ScrollCaret, Icon, Menu, Iconic, Repaint, Ended };

struct BoxRequest {
    HWND owner = nullptr; // nullptr: an owner-less box
    std::string text;
    std::string caption;
    UINT type = MB_OK;
    bool fromOtherThread = false; // asked for by a thread other than the UI thread
};

struct FileRequest {
    HWND owner = nullptr;
    bool open = true;
    OPENFILENAME* ofn = nullptr; // in: filter, flags, default extension, initial name; out: lpstrFile
};

// Drawing during WM_PAINT (see PaintWindow and CPaintDC).
class Painter {
public:
    virtual ~Painter() = default;
    virtual void EraseIconBackground() = 0;
    virtual void DrawIcon(int x, int y, HICON icon) = 0;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    // A dialog and its controls were created from the template; OnInitDialog follows.
    virtual void DialogCreated(HWND dialog) {}
    // OnInitDialog has run; the dialog is now shown.
    virtual void DialogShown(HWND dialog) {}
    // The dialog is about to be destroyed (after WM_DESTROY was handled).
    virtual void DialogDestroying(HWND dialog) {}
    virtual void StateChanged(HWND window, Change what) {}
    // Runs until dialog->ended, dispatching queued work (DispatchPending) and
    // the user's input meanwhile.
    virtual void RunModalLoop(HWND dialog) = 0;
    // A modal message box. Queued messages keep being dispatched while it is
    // open. Returns the button pressed (IDOK for an OK-only box).
    virtual int ShowMessageBox(const BoxRequest& box) = 0;
    // The open-file dialog: true with request.ofn->lpstrFile set to the chosen
    // path, false when the user cancelled.
    virtual bool ShowFileDialog(FileRequest& request) = 0;
    // Something was queued for the UI thread from another thread. Any thread.
    virtual void Wake() {}
};

// ---- for desktops and tests (UI thread unless noted)

// Carries out every call that other threads are waiting for, then the posted
// messages that were queued when it started. Returns how many it handled.
int DispatchPending();
// Carries out only the calls other threads are waiting for.
int DispatchSentCalls();
// Waits until something is queued or the time is up. Any thread may queue.
bool WaitForQueued(std::chrono::milliseconds timeout);
// Waits until a call from another thread is waiting or the time is up.
bool WaitForSentCalls(std::chrono::milliseconds timeout);
// True when calls or messages are waiting.
bool HasQueued();

// True while hwnd is a live window.
bool IsWindow(HWND hwnd);
// The dialog's control with this identifier, or nullptr.
HWND FindControl(HWND dialog, int id);

// The user's actions. Each acts only on a visible, enabled control of an
// enabled dialog, as a person could, and returns whether it did.
bool UserClick(HWND button);
bool UserSelect(HWND combo, int index);
// Opens a combo box's list: the dialog hears CBN_DROPDOWN before it shows.
bool UserDropDown(HWND combo);
// Replaces an edit's (or a combo's edit field's) whole text, caret at the end.
bool UserSetText(HWND edit, const std::string& text);
// Types text at the edit's caret, replacing its selection.
bool UserType(HWND edit, const std::string& text);
// Enter: presses the focused push button; otherwise the default push button;
// with neither, the OK command. focus may be nullptr.
void UserEnter(HWND dialog, HWND focus);
// Escape: the Cancel command.
void UserEscape(HWND dialog);
// The close box: WM_SYSCOMMAND SC_CLOSE.
void UserClose(HWND dialog);
void UserSysCommand(HWND dialog, UINT command);
// The desktop minimised or restored the window / laid it out at this size.
void SetIconic(HWND dialog, bool iconic);
void SetClientSize(HWND dialog, int width, int height);
// Sends WM_PAINT with painter as the paint surface.
void PaintWindow(HWND dialog, Painter& painter);

// Answers message boxes and file dialogs asked for by threads other than the
// UI thread at once (OK / cancelled) while one of these lives, without showing
// them: a worker being stopped must not wait for a person.
class QuietOtherThreads {
public:
    QuietOtherThreads();
    ~QuietOtherThreads();
    QuietOtherThreads(const QuietOtherThreads&) = delete;
    QuietOtherThreads& operator=(const QuietOtherThreads&) = delete;
};

// An icon drawn by the application: width x height pixels, 0xAARRGGBB, rows top first.
struct Icon {
    UINT id = 0;
    int width = 0, height = 0;
    std::vector<std::uint32_t> argb;
};
void RegisterIcon(const Icon& icon);

// Dialog-unit conversion for a font whose average character is baseX pixels
// wide and baseY pixels high.
inline int DialogUnitsToPixelsX(int du, int baseX) { return (du * baseX + 2) / 4; }
inline int DialogUnitsToPixelsY(int du, int baseY) { return (du * baseY + 4) / 8; }

} // namespace fw
