/*
 * Connects framework windows to native Windows dialogs through the ui layer. DialogCreated builds
 * the native dialog from the template records and links each framework window to its native peer.
 * StateChanged and SyncControl then push framework state out to the native controls, with
 * m_syncing raised while they do. The ui::Events callbacks turn native notifications back into
 * framework User* actions; they map tags to framework windows through Fw and ignore anything
 * raised while m_syncing is non-zero. RunModalLoop and ShowMessageBox dispatch the framework's
 * pending queue before entering a native loop, and Woken dispatches it again whenever Wake has
 * posted.
 */
#include "desktop/win32/win32_desktop.h"

#include "desktop/win32/win32_layout.h"

namespace fw::win32 {
namespace {

constexpr int kCbnEditChange = 5;

// Each tag is the framework window handed to the ui layer when the native one was made, so a
// callback that arrives after the framework window is gone yields nullptr and is dropped.
HWND Fw(ui::Tag tag)
{
    HWND h = static_cast<HWND>(tag);
    return IsWindow(h) ? h : nullptr;
}

// A null icon gives a default image. The argb pointer refers into the icon's own pixel vector, so
// the image is only usable while that icon lives unchanged.
ui::IconImage ImageOf(HICON icon)
{
    ui::IconImage image;
    if (icon) {
        image.resourceId = icon->id;
        image.width = icon->width;
        image.height = icon->height;
        image.argb = icon->argb.data();
    }
    return image;
}

// The framework's painter over the bridge's, for a minimised window.
class Painting : public Painter {
public:
    explicit Painting(ui::IconPainter& native) : m_native(native) {}
    void EraseIconBackground() override { m_native.EraseIconBackground(); }
    void DrawIcon(int x, int y, HICON icon) override
    {
        // A null icon draws nothing, rather than forwarding an empty image.
        if (icon)
            m_native.DrawIcon(x, y, ImageOf(icon));
    }

private:
    ui::IconPainter& m_native;
};

// The first visible, enabled tab stop: where the focus goes when a dialog appears.
HWND FirstTabStop(HWND dialog)
{
    // Children are scanned in template order; with none qualifying, Show gets no focus control.
    for (const auto& child : dialog->children)
        if ((child->style & WS_TABSTOP) && child->visible && child->enabled)
            return child.get();
    return nullptr;
}

} // namespace

// A destroyed framework window maps to nullptr, so callers never touch a stale peer.
ui::Native Win32Desktop::NativeOf(HWND hwnd) { return IsWindow(hwnd) ? hwnd->peer : nullptr; }

Win32Desktop::Win32Desktop()
{
    // The constructing thread is marked as the UI thread before ui::Start can deliver any event to
    // this object.
    SetUiThread();
    ui::Start(*this);
}

Win32Desktop::~Win32Desktop() = default;

// ---------------------------------------------------------------- life of a dialog

void Win32Desktop::DialogCreated(HWND dialog)
{
    // Each control's id is paired with its framework window as tag; those tags come back in
    // Command and TextEdited and are resolved by Fw.
    std::vector<std::pair<int, ui::Tag>> children;
    for (const auto& child : dialog->children)
        children.emplace_back(child->id, child.get());
    // Creating the native controls can raise notifications; with m_syncing up, Command and
    // TextEdited ignore them.
    ++m_syncing;
    ui::Native w = ui::CreateDialogFromRecords(DialogTemplateRecords(*dialog->dialogTemplate), dialog,
                                               NativeOf(dialog->parent), children);
    dialog->peer = w;
    if (w)
        for (const auto& child : dialog->children) {
            // Icon controls get their image here because the template records carry none.
            child->peer = ui::ControlOf(w, child->id);
            if (child->kind == Kind::Icon && child->icon)
                ui::SetStaticIcon(child->peer, ImageOf(child->icon));
        }
    --m_syncing;
    // No system-menu items are shown yet, so the first Menu change appends the whole menu.
    m_menuItemsShown[dialog] = 0;
}

void Win32Desktop::DialogShown(HWND dialog)
{
    if (ui::Native w = NativeOf(dialog)) {
        HWND focus = FirstTabStop(dialog);
        ui::Show(w, focus ? focus->peer : nullptr);
    }
}

void Win32Desktop::DialogDestroying(HWND dialog)
{
    // Peers are cleared before the native window is destroyed, so any StateChanged during teardown
    // finds no peer and returns.
    ui::Native w = dialog->peer;
    for (auto& child : dialog->children)
        child->peer = nullptr;
    dialog->peer = nullptr;
    m_menuItemsShown.erase(dialog);
    ui::Destroy(w);
}

// ---------------------------------------------------------------- state

void Win32Desktop::StateChanged(HWND h, Change what)
{
    ui::Native w = NativeOf(h);
    if (!w)
        return;
    ++m_syncing;
    switch (what) {
    // For a control, its parent dialog's native window is nudged, so that dialog's modal loop can
    // re-check the condition RunModalLoop gave it, which reads dialog->ended.
    case Change::Ended: ui::Nudge(h->IsDialog() ? w : NativeOf(h->parent)); break;
    case Change::Visible: ui::SetVisible(w, h->visible); break;
    case Change::Enabled: ui::SetEnabled(w, h->enabled); break;
    case Change::Repaint: ui::Repaint(w); break;
    case Change::Iconic: ui::SetMinimised(w, h->iconic); break;
    case Change::Icon: {
        ui::IconImage big = ImageOf(h->bigIcon), small = ImageOf(h->smallIcon);
        ui::SetIcons(w, h->bigIcon ? &big : nullptr, h->smallIcon ? &small : nullptr);
        break;
    }
    case Change::Menu: {
        // The count lives in the map, so only items added since the last sync are appended. For
        // example, with 3 shown and the menu grown to 5, items 3 and 4 go out.
        std::size_t& shown = m_menuItemsShown[h];
        for (; shown < h->systemMenu.size(); ++shown) {
            const MenuItem& item = h->systemMenu[shown];
            ui::AppendSystemMenu(w, (item.flags & MF_SEPARATOR) != 0, item.id, item.text);
        }
        break;
    }
    default:
        // On a dialog only a Text change is carried out, as its caption; every other change on a
        // control goes to SyncControl.
        if (h->IsDialog()) {
            if (what == Change::Text)
                ui::SetText(w, h->text);
        } else {
            SyncControl(h, what);
        }
    }
    --m_syncing;
}

void Win32Desktop::SyncControl(HWND h, Change what)
{
    ui::Native w = h->peer;
    switch (h->kind) {
    case Kind::ComboBox:
        // The list is replaced only on an Items change, but the selection and text are reapplied
        // on every change.
        if (what == Change::Items)
            ui::SetComboItems(w, h->items);
        ui::SetComboSelection(w, h->curSel, h->text);
        return;
    case Kind::Progress: ui::SetProgress(w, h->rangeLow, h->rangeHigh, h->pos); return;
    case Kind::Edit:
        // An unchanged text is not rewritten, so the user's own typing echoed back by TextEdited
        // leaves the native edit alone. Selections are byte offsets in UTF-8 and become UTF-16
        // units; for "aé", byte 3 becomes 2.
        if (what == Change::Text && ui::GetText(w) != h->text)
            ui::SetText(w, h->text);
        else if (what == Change::EditSelection)
            ui::SetEditSelection(w, Utf16Offset(h->text, h->selStart), Utf16Offset(h->text, h->selEnd), false);
        else if (what == Change::ScrollCaret) {
            int caret = Utf16Offset(h->text, h->scrolledToCaret);
            // The caret is a collapsed selection, with scrolling requested.
            ui::SetEditSelection(w, caret, caret, true);
        }
        return;
    case Kind::PushButton:
    case Kind::Static:
        if (what == Change::Text)
            ui::SetText(w, h->text);
        return;
    default: return;
    }
}

// ---------------------------------------------------------------- the user's actions

void Win32Desktop::Command(ui::Tag dialogTag, ui::Tag controlTag, int id, int code)
{
    HWND dialog = Fw(dialogTag);
    HWND control = Fw(controlTag);
    // While m_syncing is positive the notification stems from the desktop's own change, not from
    // the user.
    if (!dialog || m_syncing)
        return;
    if (control && control->kind == Kind::PushButton && code == BN_CLICKED) {
        UserClick(control);
    } else if (control && control->kind == Kind::ComboBox && code == CBN_SELCHANGE) {
        UserSelect(control, ui::ComboSelection(control->peer));
    } else if (control && control->kind == Kind::ComboBox && code == CBN_DROPDOWN) {
        UserDropDown(control); // the dialog may fill the list anew before it shows
    } else if (!control && code == BN_CLICKED && id == IDOK) {
        UserEnter(dialog, nullptr); // Enter where no push button has the focus
    } else if (!control && code == BN_CLICKED && id == IDCANCEL) {
        UserEscape(dialog);
    }
}

void Win32Desktop::TextEdited(ui::Tag controlTag, const std::string& text, int selStart16, int selEnd16)
{
    HWND control = Fw(controlTag);
    // Equal text is the echo of a sync and is not reported as a user edit.
    if (!control || m_syncing || control->text == text)
        return;
    UserSetText(control, text);
    // UserSetText may destroy the control, hence the IsWindow check. The native UTF-16 selection
    // is turned back into byte offsets; in "é", unit 1 becomes byte 2.
    if (IsWindow(control) && control->kind == Kind::Edit) {
        control->selStart = Utf8Offset(text, selStart16);
        control->selEnd = Utf8Offset(text, selEnd16);
    }
}

bool Win32Desktop::EnterKey(ui::Tag dialogTag, ui::Tag controlTag)
{
    // A multi-line edit without ES_WANTRETURN passes Enter to its dialog,
    // which presses the default push button or, with none, sends the OK
    // command. Some edit controls (wine's) look only for a default button and
    // drop the key when there is none, so the desktop does it; every other
    // control's Enter is left to the dialog manager.
    HWND dialog = Fw(dialogTag), control = Fw(controlTag);
    if (!dialog || !control || control->kind != Kind::Edit || !(control->style & ES_MULTILINE) ||
        (control->style & ES_WANTRETURN))
        return false;
    UserEnter(dialog, control);
    return true;
}

bool Win32Desktop::SysCommand(ui::Tag dialogTag, unsigned command)
{
    HWND dialog = Fw(dialogTag);
    if (!dialog)
        return false;
    // The close command ends the dialog through the framework; the items the
    // application appended are its own; moving, minimising and the rest are
    // the system's.
    if ((command & 0xFFF0) == SC_CLOSE || command < 0xF000) {
        UserSysCommand(dialog, command);
        return true;
    }
    // False leaves the command to the system's default handling.
    return false;
}

void Win32Desktop::CloseBox(ui::Tag dialogTag)
{
    if (HWND dialog = Fw(dialogTag))
        UserClose(dialog);
}

void Win32Desktop::Minimised(ui::Tag dialogTag, bool iconic)
{
    if (HWND dialog = Fw(dialogTag))
        SetIconic(dialog, iconic);
}

void Win32Desktop::PaintIconic(ui::Tag dialogTag, ui::IconPainter& native, int width, int height)
{
    HWND dialog = Fw(dialogTag);
    if (!dialog)
        return;
    // The client size is recorded first, so the framework's paint code lays out the icon for the
    // minimised window's size.
    SetClientSize(dialog, width, height);
    Painting painter(native);
    PaintWindow(dialog, painter);
}

// The ui layer calls this from its hidden window after Wake, on the UI thread.
void Win32Desktop::Woken() { DispatchPending(); }

// ---------------------------------------------------------------- modal loops and the queue

void Win32Desktop::RunModalLoop(HWND dialog)
{
    ui::Native w = NativeOf(dialog);
    // Without a native window no loop could end, so the dialog is marked ended as cancelled at
    // once.
    if (!w) {
        dialog->ended = true;
        dialog->result = IDCANCEL;
        return;
    }
    // Pending messages are dispatched before the loop starts. The loop ends when the framework
    // window is gone or has ended.
    DispatchPending();
    ui::RunModalLoop(w, NativeOf(dialog->parent), [dialog] { return !IsWindow(dialog) || dialog->ended; });
}

void Win32Desktop::Wake() { ui::Wake(); }

// ---------------------------------------------------------------- boxes and file dialogs

int Win32Desktop::ShowMessageBox(const BoxRequest& box)
{
    // Queued messages go on being dispatched by the box's own loop (Wake).
    DispatchPending();
    return ui::ShowBox(NativeOf(box.owner), box.text, box.caption, box.type);
}

bool Win32Desktop::ShowFileDialog(FileRequest& request)
{
    // Unless the user picks a file, ofn is left untouched. On success only the chosen file and
    // filter index are written back.
    OPENFILENAME& ofn = *request.ofn;
    ui::FileChoice choice;
    choice.owner = NativeOf(request.owner);
    choice.open = request.open;
    choice.filter = FileFilterPairs(ofn.lpstrFilter);
    choice.filterIndex = ofn.nFilterIndex;
    choice.initialDir = ofn.lpstrInitialDir;
    choice.defaultExtension = ofn.lpstrDefExt;
    choice.file = ofn.lpstrFile;
    choice.flags = ofn.Flags;
    if (!ui::ChooseFile(choice))
        return false;
    ofn.lpstrFile = choice.file;
    ofn.nFilterIndex = choice.filterIndex;
    return true;
}

} // namespace fw::win32
