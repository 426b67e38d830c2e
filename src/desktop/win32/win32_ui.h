// The bridge between the Win32 desktop and the Windows API. The desktop
// (win32_desktop.cpp) works in the framework's terms and never sees
// <windows.h>, whose macros clash with the framework's names; the bridge
// (win32_ui_win32.cpp) makes the Windows calls and sees nothing of the
// framework. Native windows and icons travel as opaque pointers, the
// framework's windows as tags that the bridge hands back in its events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fw::win32::ui {

using Native = void*; // an HWND
using Tag = void*;    // the framework's window, opaque here

// A picture for an icon: resourceId names the .ico resource linked into the
// program; argb (rows top first, 0xAARRGGBB) draws it when there is none.
struct IconImage {
    unsigned resourceId = 0;
    int width = 0, height = 0;
    const std::uint32_t* argb = nullptr;
};

// Painting of a minimised window's client area.
class IconPainter {
public:
    virtual ~IconPainter() = default;
    virtual void EraseIconBackground() = 0;
    virtual void DrawIcon(int x, int y, const IconImage& icon) = 0;
};

// What the user did, as the bridge reports it on the UI thread.
class Events {
public:
    virtual ~Events() = default;
    // WM_COMMAND: control is the tag of the control that sent it (nullptr
    // when the dialog manager sent it for a key); text is the control's text
    // for edit and combo-box notifications, selection the edit's selection in
    // UTF-16 offsets.
    virtual void Command(Tag dialog, Tag control, int id, int code) = 0;
    virtual void TextEdited(Tag control, const std::string& text, int selStart16, int selEnd16) = 0;
    // Enter pressed in a control of the dialog whose loop runs, before the
    // dialog manager sees it; true when the desktop took it.
    virtual bool EnterKey(Tag dialog, Tag control) = 0;
    // WM_SYSCOMMAND; true when the framework handled it, false for the default processing.
    virtual bool SysCommand(Tag dialog, unsigned command) = 0;
    virtual void CloseBox(Tag dialog) = 0;
    virtual void Minimised(Tag dialog, bool iconic) = 0;
    virtual void PaintIconic(Tag dialog, IconPainter& painter, int width, int height) = 0;
    // Something was queued for the UI thread (see Wake).
    virtual void Woken() = 0;
};

// Registers the common controls and the hidden window that Wake posts to.
// Call once on the UI thread.
void Start(Events& events);
// Makes the UI thread call Events::Woken soon, also inside a message box's or
// file dialog's own loop. Any thread.
void Wake();

// A dialog from template records (win32_layout.h), hidden, owned by owner.
// children lists the tag of every control by identifier.
Native CreateDialogFromRecords(const std::vector<std::uint32_t>& records, Tag dialog, Native owner,
                               const std::vector<std::pair<int, Tag>>& children);
Native ControlOf(Native dialog, int id);
void Destroy(Native dialog);
void Show(Native dialog, Native focus);

void SetText(Native w, const std::string& text);
std::string GetText(Native w);
void SetVisible(Native w, bool visible);
void SetEnabled(Native w, bool enabled);
void Repaint(Native w);
void SetMinimised(Native dialog, bool iconic);
void SetIcons(Native dialog, const IconImage* big, const IconImage* small);
void SetStaticIcon(Native w, const IconImage& icon);
void AppendSystemMenu(Native dialog, bool separator, unsigned id, const std::string& text);

void SetComboItems(Native combo, const std::vector<std::string>& items);
void SetComboSelection(Native combo, int index, const std::string& text);
int ComboSelection(Native combo);
void SetProgress(Native bar, int low, int high, int pos);
void SetEditSelection(Native edit, int start16, int end16, bool scroll);

// Runs the dialog's message loop until ended() says so; the owner is
// disabled meanwhile, as under a modal dialog.
void RunModalLoop(Native dialog, Native owner, const std::function<bool()>& ended);
// Wakes a modal loop so that it looks at ended() again.
void Nudge(Native dialog);

// Whether the process's standard error leads somewhere (a console, a file or
// a pipe); a window program started from Explorer has none.
bool ErrorStreamAttached();
// MessageBoxW; the button pressed.
int ShowBox(Native owner, const std::string& text, const std::string& caption, unsigned type);

struct FileChoice {
    Native owner = nullptr;
    bool open = true;
    std::u16string filter; // FileFilterPairs
    unsigned filterIndex = 1;
    std::string initialDir, defaultExtension, file; // file: initial name in, chosen path out
    unsigned flags = 0;
};
// GetOpenFileNameW / GetSaveFileNameW; false when cancelled.
bool ChooseFile(FileChoice& choice);

} // namespace fw::win32::ui
