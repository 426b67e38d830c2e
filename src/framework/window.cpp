// Window state: creating dialogs from their templates, the live-window
// registry, the controls' own messages and the user's actions.

#include "framework/internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace fw {
namespace {

// Guards the live-window registry returned by Live(); Register, Unregister, Alive, SerialOf and
// LastDialog each hold it while they touch the map.
std::mutex g_registryMutex;
// Serials start at 1 and only grow, so 0 can mean "not a live window" in SerialOf, and a window
// made later always has the larger serial, which LastDialog relies on.
std::atomic<std::uint64_t> g_nextSerial{1};
// Counts the QuietOtherThreads objects alive right now; it is a counter, not a flag, so nested
// instances work.
std::atomic<int> g_quiet{0};

// Made on first use and never destroyed: windows may be looked up from
// destructors of static objects.
std::unordered_map<const Window*, std::uint64_t>& Live()
{
    static auto* live = new std::unordered_map<const Window*, std::uint64_t>;
    return *live;
}

// Maps a dialog to the painter PaintWindow lent it, only for the length of one WM_PAINT dispatch;
// like Live(), it is never destroyed.
std::unordered_map<const Window*, Painter*>& Painters()
{
    static auto* painters = new std::unordered_map<const Window*, Painter*>;
    return *painters;
}

// Pixels per dialog unit of the templates' 8-point font on a 96-dpi screen;
// a desktop that lays windows out with real font metrics sets its own size.
constexpr int kBaseX = 6;
constexpr int kBaseY = 13;

// Any value outside the listed enumerators falls back to Kind::Static, so a control always gets a
// kind.
Kind KindOf(ControlKind k)
{
    switch (k) {
    case ControlKind::PushButton: return Kind::PushButton;
    case ControlKind::ComboBox: return Kind::ComboBox;
    case ControlKind::Edit: return Kind::Edit;
    case ControlKind::Static: return Kind::Static;
    case ControlKind::Icon: return Kind::Icon;
    case ControlKind::Progress: return Kind::Progress;
    }
    return Kind::Static;
}

// Given by CurrentPainter when no paint is in progress, so handlers can draw unconditionally and
// the calls do nothing.
class NullPainter : public Painter {
public:
    void EraseIconBackground() override {}
    void DrawIcon(int, int, HICON) override {}
};

// A null lParam reads as the empty string, so WM_SETTEXT or CB_ADDSTRING with 0 stores "".
std::string TextArg(LPARAM lParam) { return lParam ? std::string(reinterpret_cast<const char*>(lParam)) : std::string(); }

// Copies at most size - 1 characters and always terminates; e.g. text "hello world" with size 5
// writes "hell" plus NUL and returns 4. A null buffer or size 0 writes nothing and returns 0.
LRESULT CopyText(const std::string& text, WPARAM size, LPARAM buffer)
{
    if (!buffer || size == 0)
        return 0;
    std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(reinterpret_cast<char*>(buffer), text.data(), n);
    reinterpret_cast<char*>(buffer)[n] = '\0';
    return (LRESULT)n;
}

// An edit control's selection is reset to 0..0, because old offsets could point past the new text.
void SetText(HWND w, const std::string& text)
{
    w->text = text;
    if (w->kind == Kind::Edit)
        w->selStart = w->selEnd = 0;
    detail::Notify(w, Change::Text);
}

// Emulates a combo box on w->items and w->curSel; w->text mirrors the selected item and is emptied
// when nothing is selected.
LRESULT ComboProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
{
    int count = (int)w->items.size();
    switch (message) {
    case CB_ADDSTRING: {
        std::string item = TextArg(lParam);
        int at = count;
        if (w->style & CBS_SORT)
            at = (int)(std::upper_bound(w->items.begin(), w->items.end(), item) - w->items.begin());
        w->items.insert(w->items.begin() + at, item);
        // Keeps the same item selected after an insertion before it: selection 1 ("c") becomes 2;
        // -1 stays -1.
        if (w->curSel >= at)
            ++w->curSel;
        detail::Notify(w, Change::Items);
        return at;
    }
    case CB_RESETCONTENT:
        w->items.clear();
        w->curSel = -1;
        w->text.clear();
        detail::Notify(w, Change::Items);
        detail::Notify(w, Change::Selection);
        return 0;
    // Any index outside 0..count-1, e.g. -1, clears the selection and text; it still notifies and
    // returns CB_ERR.
    case CB_SETCURSEL: {
        int index = (int)(INT_PTR)wParam;
        if (index < 0 || index >= count) {
            w->curSel = -1;
            w->text.clear();
            detail::Notify(w, Change::Selection);
            return CB_ERR;
        }
        w->curSel = index;
        w->text = w->items[index];
        detail::Notify(w, Change::Selection);
        return index;
    }
    case CB_GETCURSEL: return w->curSel;
    case CB_GETCOUNT: return count;
    case CB_GETLBTEXTLEN: {
        int index = (int)(INT_PTR)wParam;
        return index < 0 || index >= count ? CB_ERR : (LRESULT)w->items[index].size();
    }
    case CB_GETLBTEXT: {
        int index = (int)(INT_PTR)wParam;
        if (index < 0 || index >= count)
            return CB_ERR;
        if (lParam)
            std::strcpy(reinterpret_cast<char*>(lParam), w->items[index].c_str());
        return (LRESULT)w->items[index].size();
    }
    }
    return 0;
}

// Emulates an edit control's selection on w->text; selStart <= selEnd holds after EM_SETSEL and
// EM_REPLACESEL.
LRESULT EditProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
{
    int len = (int)w->text.size();
    switch (message) {
    case EM_SETSEL: {
        int start = (int)(INT_PTR)wParam;
        int end = (int)lParam;
        if (start == -1) {
            w->selStart = w->selEnd; // deselect; the caret stays where it is
        } else {
            // An end of -1 or past the text means "to the end"; the pair is then ordered, so
            // wParam 8, lParam 3 selects 3..8, and with 10 characters wParam 7, lParam -1 selects
            // 7..10.
            if (end < 0 || end > len)
                end = len;
            start = std::clamp(start, 0, len);
            w->selStart = std::min(start, end);
            w->selEnd = std::max(start, end);
        }
        detail::Notify(w, Change::EditSelection);
        return 0;
    }
    case EM_REPLACESEL: {
        std::string text = TextArg(lParam);
        // Offsets are clamped again because SetText or UserSetText may have shortened the text
        // since the selection was made.
        int a = std::clamp(w->selStart, 0, len), b = std::clamp(w->selEnd, a, len);
        w->text.replace(a, b - a, text);
        // The caret lands after the inserted text with nothing selected; "abcdef" with 2..4
        // replaced by "XY" gives "abXYef" and caret 4.
        w->selStart = w->selEnd = a + (int)text.size();
        detail::Notify(w, Change::Text);
        detail::Notify(w, Change::EditSelection);
        return 0;
    }
    case EM_SCROLLCARET:
        // Only records the caret position for observers; the window has no scrolling of its own.
        w->scrolledToCaret = w->selEnd;
        detail::Notify(w, Change::ScrollCaret);
        return 1;
    }
    return 0;
}

// Emulates a progress bar; pos stays within the range whichever bound is larger.
LRESULT ProgressProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        // The previous range is returned packed as low and high 16-bit words, as PBM_SETRANGE
        // reports it.
        LRESULT old = MAKELPARAM((UINT)w->rangeLow, (UINT)w->rangeHigh);
        if (message == PBM_SETRANGE) {
            // 16-bit bounds, unsigned as the Windows control takes them (0 to 65,535).
            w->rangeLow = (int)LOWORD((WPARAM)lParam);
            w->rangeHigh = (int)HIWORD((WPARAM)lParam);
        } else {
            w->rangeLow = (int)(INT_PTR)wParam;
            w->rangeHigh = (int)lParam;
        }
        // The position is pulled into the new range; at pos 50, a new range 0..20 moves it to 20.
        w->pos = std::clamp(w->pos, std::min(w->rangeLow, w->rangeHigh), std::max(w->rangeLow, w->rangeHigh));
        detail::Notify(w, Change::Range);
        return old;
    }
    case PBM_SETPOS: {
        int old = w->pos;
        w->pos = std::clamp((int)(INT_PTR)wParam, std::min(w->rangeLow, w->rangeHigh),
                            std::max(w->rangeLow, w->rangeHigh));
        detail::Notify(w, Change::Position);
        return old;
    }
    case PBM_GETPOS: return w->pos;
    case PBM_GETRANGE:
        if (lParam) {
            auto* r = reinterpret_cast<PBRANGE*>(lParam);
            r->iLow = w->rangeLow;
            r->iHigh = w->rangeHigh;
        }
        // Nonzero wParam asks for the low bound, zero for the high one; the PBRANGE, if given,
        // gets both.
        return wParam ? w->rangeLow : w->rangeHigh;
    }
    return 0;
}

LRESULT DialogProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SYSCOMMAND:
        // The low four bits of a system command are masked off before it is compared.
        switch (wParam & 0xFFF0) {
        // Closing goes through Dispatch, so the dialog object's WindowProc sees WM_CLOSE and may
        // handle it before the default turns it into Cancel.
        case SC_CLOSE: return detail::Dispatch(w, WM_CLOSE, 0, 0);
        case SC_MINIMIZE: SetIconic(w, true); return 0;
        case SC_RESTORE: SetIconic(w, false); return 0;
        }
        return 0;
    case WM_CLOSE:
        // A dialog's close box is its Cancel command.
        return detail::Dispatch(w, WM_COMMAND, MakeCommand(IDCANCEL, BN_CLICKED), 0);
    case WM_SETICON: {
        // Returns the icon it replaces, of the size wParam names; any wParam other than ICON_BIG
        // sets the small icon.
        HICON old = wParam == ICON_BIG ? w->bigIcon : w->smallIcon;
        (wParam == ICON_BIG ? w->bigIcon : w->smallIcon) = reinterpret_cast<HICON>(lParam);
        detail::Notify(w, Change::Icon);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_ICONERASEBKGND:
        // wParam carries the painter to erase with; zero skips erasing but the message still
        // counts as handled.
        if (wParam)
            reinterpret_cast<HDC>(wParam)->EraseIconBackground();
        return 1;
    }
    return 0;
}

} // namespace

// Searches only this window's direct children and returns the first with that id.
Window* Window::Child(int controlId) const
{
    for (const auto& c : children)
        if (c->id == controlId)
            return c.get();
    return nullptr;
}

// A null or already destroyed window has no registered serial and is not a window.
bool IsWindow(HWND hwnd) { return detail::SerialOf(hwnd) != 0; }

HWND FindControl(HWND dialog, int id) { return dialog ? dialog->Child(id) : nullptr; }

namespace detail {

void Register(Window* w)
{
    std::lock_guard lock(g_registryMutex);
    Live()[w] = w->serial;
}

void Unregister(Window* w)
{
    std::lock_guard lock(g_registryMutex);
    Live().erase(w);
}

// Checks pointer and serial together, so a newer window made at a freed window's address is not
// taken for the old one.
bool Alive(HWND hwnd, std::uint64_t serial)
{
    std::lock_guard lock(g_registryMutex);
    auto it = Live().find(hwnd);
    return it != Live().end() && it->second == serial;
}

std::uint64_t SerialOf(HWND hwnd)
{
    if (!hwnd)
        return 0;
    std::lock_guard lock(g_registryMutex);
    auto it = Live().find(hwnd);
    return it == Live().end() ? 0 : it->second;
}

// A window with an object gets messages through the object's WindowProc; DefaultProc is reached
// from there only if that object forwards them.
LRESULT Dispatch(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(hwnd))
        return 0;
    if (hwnd->object)
        return hwnd->object->WindowProc(message, wParam, lParam);
    return DefaultProc(hwnd, message, wParam, lParam);
}

// Text messages are answered the same way for every kind before the per-kind procedures run.
LRESULT DefaultProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(w))
        return 0;
    switch (message) {
    case WM_SETTEXT: SetText(w, TextArg(lParam)); return TRUE;
    case WM_GETTEXT: return CopyText(w->text, wParam, lParam);
    }
    switch (w->kind) {
    case Kind::Dialog: return DialogProc(w, message, wParam, lParam);
    case Kind::ComboBox: return ComboProc(w, message, wParam, lParam);
    case Kind::Edit: return EditProc(w, message, wParam, lParam);
    case Kind::Progress: return ProgressProc(w, message, wParam, lParam);
    default: return 0;
    }
}

// The dialog is created with new and freed by DestroyDialogWindow; its controls are owned by
// children. Controls are registered before the dialog, so once the dialog is live its controls are
// too.
Window* CreateDialogWindow(const DialogTemplate& tpl, CWnd* object, HWND owner)
{
    auto* dlg = new Window;
    dlg->serial = g_nextSerial++;
    dlg->kind = Kind::Dialog;
    dlg->parent = owner;
    dlg->dialogTemplate = &tpl;
    dlg->style = tpl.style;
    dlg->text = tpl.caption;
    dlg->visible = true;
    dlg->object = object;
    dlg->clientWidth = DialogUnitsToPixelsX(tpl.cx, kBaseX);
    dlg->clientHeight = DialogUnitsToPixelsY(tpl.cy, kBaseY);
    for (const auto& c : tpl.controls) {
        auto w = std::make_unique<Window>();
        w->serial = g_nextSerial++;
        w->kind = KindOf(c.kind);
        w->id = c.id;
        w->parent = dlg;
        w->controlTemplate = &c;
        w->style = c.style;
        w->text = c.text;
        w->visible = (c.style & WS_VISIBLE) != 0;
        w->enabled = (c.style & WS_DISABLED) == 0;
        if (c.kind == ControlKind::Icon)
            w->icon = LoadIcon(c.iconId);
        Register(w.get());
        dlg->children.push_back(std::move(w));
    }
    Register(dlg);
    if (object)
        object->m_hWnd = dlg;
    return dlg;
}

void DestroyDialogWindow(HWND dlg)
{
    if (!IsWindow(dlg))
        return;
    // WM_DESTROY is sent while dialog and controls are still registered, so its handler can still
    // reach them.
    Dispatch(dlg, WM_DESTROY, 0, 0);
    if (Desktop* d = DesktopOrNull())
        d->DialogDestroying(dlg);
    for (auto& c : dlg->children) {
        Unregister(c.get());
        // An object's handle is cleared only if it still points at this window, so an object
        // already attached elsewhere keeps its handle.
        if (c->object && c->object->m_hWnd == c.get())
            c->object->m_hWnd = nullptr;
        if (c->tempObject)
            c->tempObject->m_hWnd = nullptr;
    }
    Unregister(dlg);
    if (dlg->object && dlg->object->m_hWnd == dlg)
        dlg->object->m_hWnd = nullptr;
    if (dlg->menuObject)
        dlg->menuObject.reset();
    delete dlg;
}

bool QuietForOtherThreads() { return g_quiet.load() > 0; }

// The live dialog with the highest serial, i.e. the one created last.
HWND LastDialog()
{
    std::lock_guard lock(g_registryMutex);
    HWND last = nullptr;
    for (const auto& [w, serial] : Live())
        if (w->kind == Kind::Dialog && (!last || serial > last->serial))
            last = const_cast<HWND>(w);
    return last;
}

// The painter PaintWindow lent for this window, or the do-nothing painter outside a paint.
HDC CurrentPainter(HWND hwnd)
{
    static NullPainter none;
    auto it = Painters().find(hwnd);
    return it == Painters().end() ? &none : it->second;
}

} // namespace detail

// Quietness lasts while any instance exists; QuietForOtherThreads reads the count.
QuietOtherThreads::QuietOtherThreads() { ++g_quiet; }
QuietOtherThreads::~QuietOtherThreads() { --g_quiet; }

// ---------------------------------------------------------------- user actions

namespace {
// A control the user cannot reach: hidden, disabled, or inside a disabled dialog.
bool Usable(HWND w)
{
    return IsWindow(w) && w->visible && w->enabled && (!w->parent || w->parent->enabled);
}
} // namespace

bool UserClick(HWND button)
{
    if (!Usable(button) || button->kind != Kind::PushButton)
        return false;
    detail::Dispatch(button->parent, WM_COMMAND, MakeCommand(button->id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    return true;
}

bool UserSelect(HWND combo, int index)
{
    if (!Usable(combo) || combo->kind != Kind::ComboBox || index < 0 || index >= (int)combo->items.size())
        return false;
    // Unlike CB_SETCURSEL, a user's choice also tells the parent with CBN_SELCHANGE, after the
    // text was updated.
    combo->curSel = index;
    combo->text = combo->items[index];
    detail::Notify(combo, Change::Selection);
    detail::Dispatch(combo->parent, WM_COMMAND, MakeCommand(combo->id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    return true;
}

bool UserDropDown(HWND combo)
{
    if (!Usable(combo) || combo->kind != Kind::ComboBox)
        return false;
    detail::Dispatch(combo->parent, WM_COMMAND, MakeCommand(combo->id, CBN_DROPDOWN), reinterpret_cast<LPARAM>(combo));
    return true;
}

bool UserSetText(HWND edit, const std::string& text)
{
    if (!Usable(edit) || (edit->kind != Kind::Edit && edit->kind != Kind::ComboBox))
        return false;
    if (edit->kind == Kind::Edit && (edit->style & ES_READONLY))
        return false;
    edit->text = text;
    // Typed text leaves the caret at its end with nothing selected.
    edit->selStart = edit->selEnd = (int)text.size();
    detail::Notify(edit, Change::Text);
    detail::Dispatch(edit->parent, WM_COMMAND, MakeCommand(edit->id, EN_CHANGE), reinterpret_cast<LPARAM>(edit));
    return true;
}

bool UserType(HWND edit, const std::string& text)
{
    if (!Usable(edit) || edit->kind != Kind::Edit || (edit->style & ES_READONLY))
        return false;
    // Inserted through DefaultProc, so the control's own object is bypassed, and it replaces the
    // current selection as typing would.
    detail::DefaultProc(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
    detail::Dispatch(edit->parent, WM_COMMAND, MakeCommand(edit->id, EN_CHANGE), reinterpret_cast<LPARAM>(edit));
    return true;
}

// Enter goes, in order, to a usable focused button, to a multi-line edit that wants Return, to the
// first usable default push button in child order, or to IDOK with no control.
void UserEnter(HWND dialog, HWND focus)
{
    if (!IsWindow(dialog))
        return;
    if (focus && focus->kind == Kind::PushButton && Usable(focus)) {
        UserClick(focus);
        return;
    }
    if (focus && focus->kind == Kind::Edit && (focus->style & ES_MULTILINE) && (focus->style & ES_WANTRETURN)) {
        UserType(focus, "\r\n");
        return;
    }
    for (const auto& c : dialog->children)
        if (c->kind == Kind::PushButton && (c->style & 0xF) == BS_DEFPUSHBUTTON && Usable(c.get())) {
            UserClick(c.get());
            return;
        }
    detail::Dispatch(dialog, WM_COMMAND, MakeCommand(IDOK, BN_CLICKED), 0);
}

void UserEscape(HWND dialog)
{
    if (!IsWindow(dialog))
        return;
    // A disabled Cancel button swallows Escape; a dialog without one still gets IDCANCEL.
    if (HWND cancel = dialog->Child(IDCANCEL); cancel && !cancel->enabled)
        return;
    detail::Dispatch(dialog, WM_COMMAND, MakeCommand(IDCANCEL, BN_CLICKED), 0);
}

void UserClose(HWND dialog) { UserSysCommand(dialog, SC_CLOSE); }

void UserSysCommand(HWND dialog, UINT command) { detail::Dispatch(dialog, WM_SYSCOMMAND, command, 0); }

void SetIconic(HWND dialog, bool iconic)
{
    // Setting the state the dialog already has sends no notification.
    if (!IsWindow(dialog) || dialog->iconic == iconic)
        return;
    dialog->iconic = iconic;
    detail::Notify(dialog, Change::Iconic);
}

void SetClientSize(HWND dialog, int width, int height)
{
    if (!IsWindow(dialog))
        return;
    // Only stored; no notification is sent for a new size.
    dialog->clientWidth = width;
    dialog->clientHeight = height;
}

void PaintWindow(HWND dialog, Painter& painter)
{
    if (!IsWindow(dialog))
        return;
    // The painter is lent just for this WM_PAINT and withdrawn as soon as the handler returns.
    Painters()[dialog] = &painter;
    detail::Dispatch(dialog, WM_PAINT, 0, 0);
    Painters().erase(dialog);
}

} // namespace fw
