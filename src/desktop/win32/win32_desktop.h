// The Win32 desktop: each dialog becomes a real Windows dialog, created from
// our template data as an in-memory dialog template, with the system's own
// controls, fonts, dialog units and dialog keys. The user's actions go back
// into the framework; the framework's state changes are carried out on the
// controls. Message boxes are MessageBox, the open-file dialog is
// GetOpenFileName; queued messages are dispatched from every message loop
// (the dialog's, a box's, the file dialog's) through a hidden window that
// Wake posts to.
//
// Create it on the thread that runs the application.
#pragma once

#include "desktop/win32/win32_ui.h"
#include "framework/desktop.h"

#include <map>

namespace fw::win32 {

class Win32Desktop : public Desktop, private ui::Events {
public:
    Win32Desktop();
    ~Win32Desktop() override;

    // The native window (HWND) that shows a framework window, or nullptr.
    static ui::Native NativeOf(HWND hwnd);

    void DialogCreated(HWND dialog) override;
    void DialogShown(HWND dialog) override;
    void DialogDestroying(HWND dialog) override;
    void StateChanged(HWND window, Change what) override;
    void RunModalLoop(HWND dialog) override;
    int ShowMessageBox(const BoxRequest& box) override;
    bool ShowFileDialog(FileRequest& request) override;
    void Wake() override;

private:
    // ui::Events
    void Command(ui::Tag dialog, ui::Tag control, int id, int code) override;
    void TextEdited(ui::Tag control, const std::string& text, int selStart16, int selEnd16) override;
    bool EnterKey(ui::Tag dialog, ui::Tag control) override;
    bool SysCommand(ui::Tag dialog, unsigned command) override;
    void CloseBox(ui::Tag dialog) override;
    void Minimised(ui::Tag dialog, bool iconic) override;
    void PaintIconic(ui::Tag dialog, ui::IconPainter& painter, int width, int height) override;
    void Woken() override;

    void SyncControl(HWND h, Change what);

    std::map<HWND, std::size_t> m_menuItemsShown; // system-menu items appended so far, per dialog
    int m_syncing = 0; // > 0 while the desktop itself changes a control
};

} // namespace fw::win32
