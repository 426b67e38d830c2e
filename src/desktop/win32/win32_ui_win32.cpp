// The Windows side of the Win32 desktop: dialogs from in-memory templates,
// their controls, the modal loop, message boxes, the open-file dialog and the
// icons. See win32_ui.h.
#include "desktop/win32/win32_ui.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>

#include <map>
#include <memory>
#include <utility>

namespace fw::win32::ui {
namespace {

// Name of the window property that holds the framework tag. WM_INITDIALOG sets it on a dialog and
// CreateDialogFromRecords sets it on each listed control; TagOf reads it and Destroy removes it.
constexpr const wchar_t* kTagProperty = L"tarvel.tag";
constexpr const wchar_t* kWakeClass = L"tarvel.wake";
// WM_APP and above are free for a program's own messages, so this cannot clash with a system
// message.
constexpr UINT kWakeMessage = WM_APP + 1;

Events* g_events = nullptr;
HWND g_wake = nullptr;
// Set to 1 while a wake message is posted and not yet handled. Wake sets it and WakeProc clears
// it, so any number of Wake calls between two handlings post one message.
LONG volatile g_wakePending = 0;

// Converts in two passes: a call with no buffer returns the UTF-16 length, then a second call
// fills a string of that length. Empty input returns early because the conversion call treats a
// zero length as an error.
std::wstring W(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// A negative length means text ends at its first NUL. The given length excludes any terminator, so
// the result has none; L"ab" with length 2 gives n = 2 and "ab".
std::string U(const wchar_t* text, int length = -1)
{
    if (length < 0)
        length = static_cast<int>(wcslen(text));
    if (length == 0)
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

HWND H(Native w) { return static_cast<HWND>(w); }
// Null for a null window and for a window that was never tagged, such as a control missing from
// CreateDialogFromRecords' children.
Tag TagOf(HWND w) { return w ? GetPropW(w, kTagProperty) : nullptr; }

// ---------------------------------------------------------------- icons

// One HICON per picture and size, made once and kept for the process's life.
HICON IconFor(const IconImage& image, int size)
{
    // Keyed by the address of the argb pixels and the pixel size; resourceId is not part of the
    // key.
    static std::map<std::pair<const void*, int>, HICON> made;
    auto key = std::make_pair(static_cast<const void*>(image.argb), size);
    if (auto it = made.find(key); it != made.end())
        return it->second;
    HICON icon = nullptr;
    // The linked resource comes first, loaded at exactly the requested size.
    if (image.resourceId)
        icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(image.resourceId),
                                             IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    // Falls back to the pixels only when no resource loaded, and only for a positive size.
    if (!icon && image.argb && image.width > 0 && image.height > 0) {
        // No .ico in this program: the drawn picture, as a 32-bit icon with alpha.
        BITMAPV5HEADER bi{};
        bi.bV5Size = sizeof bi;
        bi.bV5Width = image.width;
        // A negative height makes the section top-down, matching argb's row order.
        bi.bV5Height = -image.height; // rows top first
        bi.bV5Planes = 1;
        bi.bV5BitCount = 32;
        // Bit fields with these masks lay each 32-bit pixel out as 0xAARRGGBB, so argb words copy
        // across unchanged apart from premultiplying.
        bi.bV5Compression = BI_BITFIELDS;
        bi.bV5RedMask = 0x00FF0000;
        bi.bV5GreenMask = 0x0000FF00;
        bi.bV5BlueMask = 0x000000FF;
        bi.bV5AlphaMask = 0xFF000000;
        void* bits = nullptr;
        // The screen DC is needed only to create the section and is released straight away.
        HDC dc = GetDC(nullptr);
        HBITMAP color = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
        ReleaseDC(nullptr, dc);
        // ICONINFO needs a monochrome mask bitmap next to the colour one.
        HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
        if (color && bits && mask) {
            auto* px = static_cast<std::uint32_t*>(bits);
            for (int i = 0; i < image.width * image.height; ++i) {
                // Premultiplied, as a 32-bit icon's colour bitmap is drawn.
                std::uint32_t c = image.argb[i], a = c >> 24;
                // Each channel is scaled by alpha: for 0x80FF0000, a = 128 and red becomes 255 *
                // 128 / 255 = 128, so the pixel is stored as 0x80800000.
                auto ch = [&](int shift) { return (((c >> shift) & 0xFF) * a / 255) << shift; };
                px[i] = (a << 24) | ch(16) | ch(8) | ch(0);
            }
            // TRUE makes an icon rather than a cursor, so the two hotspot zeros are not used.
            ICONINFO info{TRUE, 0, 0, mask, color};
            icon = CreateIconIndirect(&info);
        }
        // CreateIconIndirect copies the bitmaps, so both are deleted here whether or not the icon
        // was made.
        if (color)
            DeleteObject(color);
        if (mask)
            DeleteObject(mask);
    }
    // A null result is stored too, so a picture that failed once returns null from then on without
    // a retry.
    made[key] = icon;
    return icon;
}

// Lets the framework paint a minimised dialog through the DC that DialogProc's WM_PAINT has open.
class DcPainter : public IconPainter {
public:
    DcPainter(HWND w, HDC dc) : m_w(w), m_dc(dc) {}
    // Sends the paint DC to the dialog so that default processing erases the icon area's
    // background.
    void EraseIconBackground() override { SendMessageW(m_w, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(m_dc), 0); }
    void DrawIcon(int x, int y, const IconImage& icon) override
    {
        // Icons are made at the system's large-icon size; when no icon can be made, nothing is
        // drawn.
        if (HICON h = IconFor(icon, GetSystemMetrics(SM_CXICON)))
            ::DrawIcon(m_dc, x, y, h);
    }

private:
    HWND m_w;
    HDC m_dc;
};

// ---------------------------------------------------------------- window procedures

INT_PTR CALLBACK DialogProc(HWND w, UINT message, WPARAM wp, LPARAM lp)
{
    // The tag is still null for messages that arrive before WM_INITDIALOG stores it, and also
    // after Destroy removes it. This is why every case checks dialog before calling g_events.
    Tag dialog = TagOf(w);
    switch (message) {
    case WM_INITDIALOG:
        // lp carries the tag that CreateDialogFromRecords passed to CreateDialogIndirectParamW.
        SetPropW(w, kTagProperty, reinterpret_cast<HANDLE>(lp));
        return TRUE;
    case WM_COMMAND: {
        if (!dialog || !g_events)
            return FALSE;
        // For control notifications lp is the sending control's window. It is null for menu and
        // accelerator commands, and TagOf then gives a null control.
        HWND from = reinterpret_cast<HWND>(lp);
        Tag control = TagOf(from);
        int const id = LOWORD(wp), code = HIWORD(wp);
        // Text changes go to TextEdited instead of Command. For a combo box's edit field no
        // selection is read, so start and end stay 0.
        if (control && (code == EN_CHANGE || code == CBN_EDITCHANGE)) {
            DWORD start = 0, end = 0;
            if (code == EN_CHANGE)
                SendMessageW(from, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
            g_events->TextEdited(control, GetText(from), static_cast<int>(start), static_cast<int>(end));
            return TRUE;
        }
        g_events->Command(dialog, control, id, code);
        return TRUE;
    }
    case WM_SYSCOMMAND:
        if (dialog && g_events && g_events->SysCommand(dialog, static_cast<unsigned>(wp))) {
            // A dialog procedure returns a message's result through DWLP_MSGRESULT. Returning TRUE
            // here keeps the dialog manager from carrying out the system command.
            SetWindowLongPtrW(w, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    // Always returns TRUE, so the dialog manager's default handling of the close box never runs
    // and closing is left entirely to CloseBox.
    case WM_CLOSE:
        if (dialog && g_events)
            g_events->CloseBox(dialog);
        return TRUE;
    case WM_SIZE:
        // Only minimising and restoring are reported; maximising is not. FALSE lets default
        // processing continue.
        if (dialog && g_events && (wp == SIZE_MINIMIZED || wp == SIZE_RESTORED))
            g_events->Minimised(dialog, wp == SIZE_MINIMIZED);
        return FALSE;
    case WM_PAINT:
        // Only a minimised dialog is painted here; otherwise FALSE leaves painting to the default.
        if (dialog && g_events && IsIconic(w)) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            RECT r;
            GetClientRect(w, &r);
            DcPainter painter(w, dc);
            g_events->PaintIconic(dialog, painter, r.right - r.left, r.bottom - r.top);
            EndPaint(w, &ps);
            return TRUE;
        }
        return FALSE;
    case WM_QUERYDRAGICON:
        // Returns the big icon set by SetIcons, so a minimised window is dragged with that
        // picture.
        return static_cast<INT_PTR>(SendMessageW(w, WM_GETICON, ICON_BIG, 0));
    }
    return FALSE;
}

LRESULT CALLBACK WakeProc(HWND w, UINT message, WPARAM wp, LPARAM lp)
{
    if (message == kWakeMessage) {
        // Cleared before Woken runs, so a Wake made during or after Woken posts a new message
        // instead of being dropped.
        InterlockedExchange(&g_wakePending, 0);
        if (g_events)
            g_events->Woken();
        return 0;
    }
    return DefWindowProcW(w, message, wp, lp);
}

} // namespace

// ---------------------------------------------------------------- start-up and waking

void Start(Events& events)
{
    // Stored before the early return, so a second Start replaces the receiver without creating a
    // second wake window.
    g_events = &events;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    if (g_wake)
        return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = WakeProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWakeClass;
    RegisterClassW(&wc);
    // HWND_MESSAGE makes a message-only window: it is never shown, but messages posted to it are
    // dispatched by any message loop on this thread, including those of message boxes and file
    // dialogs.
    g_wake = CreateWindowW(kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

void Wake()
{
    // The exchange returns the old value, so only the call that turns 0 into 1 posts. Before
    // Start, g_wake is null and Wake does nothing.
    if (g_wake && InterlockedExchange(&g_wakePending, 1) == 0)
        PostMessageW(g_wake, kWakeMessage, 0, 0);
}

// ---------------------------------------------------------------- dialogs

Native CreateDialogFromRecords(const std::vector<std::uint32_t>& records, Tag dialog, Native owner,
                               const std::vector<std::pair<int, Tag>>& children)
{
    // records must hold a dialog template laid out as CreateDialogIndirectParamW expects. The tag
    // travels as the init parameter and arrives as WM_INITDIALOG's lp.
    HWND w = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                        reinterpret_cast<LPCDLGTEMPLATEW>(records.data()), H(owner), DialogProc,
                                        reinterpret_cast<LPARAM>(dialog));
    if (!w)
        return nullptr;
    // Identifiers that match no control are skipped.
    for (const auto& [id, tag] : children)
        if (HWND c = GetDlgItem(w, id))
            SetPropW(c, kTagProperty, tag);
    // Centred over the owner, or on the screen, as a modal dialog appears.
    RECT r, area;
    GetWindowRect(w, &r);
    if (owner)
        GetWindowRect(H(owner), &area);
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // For an area 1000 wide at left 0 and a dialog 400 wide, x = 0 + (1000 - 400) / 2 = 300.
    int x = area.left + ((area.right - area.left) - (r.right - r.left)) / 2;
    int y = area.top + ((area.bottom - area.top) - (r.bottom - r.top)) / 2;
    // No activation here, since the dialog is still hidden; Show activates it.
    SetWindowPos(w, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return w;
}

Native ControlOf(Native dialog, int id) { return GetDlgItem(H(dialog), id); }

void Destroy(Native dialog)
{
    HWND w = H(dialog);
    // Returns without doing anything for a handle that is already destroyed.
    if (!IsWindow(w))
        return;
    // Tags are removed before DestroyWindow, so messages sent during destruction find null tags
    // and DialogProc reports nothing for them.
    for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        RemovePropW(c, kTagProperty);
    RemovePropW(w, kTagProperty);
    DestroyWindow(w);
}

void Show(Native dialog, Native focus)
{
    ShowWindow(H(dialog), SW_SHOW);
    SetForegroundWindow(H(dialog));
    if (focus)
        SendMessageW(H(dialog), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus), TRUE);
}

// ---------------------------------------------------------------- window state

void SetText(Native w, const std::string& text) { SetWindowTextW(H(w), W(text).c_str()); }

std::string GetText(Native w)
{
    // The reported length can be larger than the actual text, so n is replaced by the count that
    // GetWindowTextW returns. The +1 leaves room for the terminator.
    int n = GetWindowTextLengthW(H(w));
    std::wstring buf(static_cast<std::size_t>(n) + 1, L'\0');
    n = GetWindowTextW(H(w), buf.data(), n + 1);
    return U(buf.data(), n);
}

// SW_SHOWNA shows the window without activating it.
void SetVisible(Native w, bool visible) { ShowWindow(H(w), visible ? SW_SHOWNA : SW_HIDE); }
void SetEnabled(Native w, bool enabled) { EnableWindow(H(w), enabled); }
// Paints only what is already invalid; it does not invalidate anything itself.
void Repaint(Native w) { UpdateWindow(H(w)); }

void SetMinimised(Native dialog, bool iconic)
{
    // Compared as booleans because IsIconic returns a nonzero BOOL rather than exactly 1. The
    // check also avoids a needless ShowWindow and the WM_SIZE it causes.
    if ((IsIconic(H(dialog)) != 0) != iconic)
        ShowWindow(H(dialog), iconic ? SW_MINIMIZE : SW_RESTORE);
}

void SetIcons(Native dialog, const IconImage* big, const IconImage* small)
{
    // A null picture sends a null icon, which clears that icon.
    HICON b = big ? IconFor(*big, GetSystemMetrics(SM_CXICON)) : nullptr;
    HICON s = small ? IconFor(*small, GetSystemMetrics(SM_CXSMICON)) : nullptr;
    SendMessageW(H(dialog), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(b));
    SendMessageW(H(dialog), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(s));
}

void SetStaticIcon(Native w, const IconImage& icon)
{
    SendMessageW(H(w), STM_SETICON, reinterpret_cast<WPARAM>(IconFor(icon, GetSystemMetrics(SM_CXICON))), 0);
}

void AppendSystemMenu(Native dialog, bool separator, unsigned id, const std::string& text)
{
    // FALSE returns the window's own copy of the menu, which can be changed.
    HMENU menu = GetSystemMenu(H(dialog), FALSE);
    if (!menu)
        return;
    // A separator ignores both id and text.
    if (separator)
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    else
        AppendMenuW(menu, MF_STRING, id, W(text).c_str());
}

void SetComboItems(Native combo, const std::vector<std::string>& items)
{
    // The list is emptied first, so afterwards it holds exactly the given items.
    SendMessageW(H(combo), CB_RESETCONTENT, 0, 0);
    for (const auto& item : items)
        SendMessageW(H(combo), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(item).c_str()));
}

void SetComboSelection(Native combo, int index, const std::string& text)
{
    // An index of -1 clears the selection, and the edit text is then set to text, but only when it
    // differs from what is shown.
    SendMessageW(H(combo), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    if (index < 0 && GetText(combo) != text)
        SetText(combo, text);
}

// CB_ERR, which is -1, when nothing is selected.
int ComboSelection(Native combo) { return static_cast<int>(SendMessageW(H(combo), CB_GETCURSEL, 0, 0)); }

void SetProgress(Native bar, int low, int high, int pos)
{
    // PBM_SETRANGE32 takes full ints, low in wParam and high in lParam.
    SendMessageW(H(bar), PBM_SETRANGE32, static_cast<WPARAM>(low), static_cast<LPARAM>(high));
    SendMessageW(H(bar), PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

void SetEditSelection(Native edit, int start16, int end16, bool scroll)
{
    // Offsets count UTF-16 units, the same units TextEdited reports.
    SendMessageW(H(edit), EM_SETSEL, static_cast<WPARAM>(start16), static_cast<LPARAM>(end16));
    if (scroll)
        SendMessageW(H(edit), EM_SCROLLCARET, 0, 0);
}

// ---------------------------------------------------------------- modal loops, boxes, files

void RunModalLoop(Native dialog, Native owner, const std::function<bool()>& ended)
{
    HWND w = H(dialog);
    // The owner is disabled only if it was enabled, and only then re-enabled. An owner that an
    // outer loop has already disabled is left for that loop to restore.
    bool const disabledOwner = owner && IsWindowEnabled(H(owner));
    if (disabledOwner)
        EnableWindow(H(owner), FALSE);
    MSG msg;
    // ended() is checked only between messages and GetMessageW blocks, so a change to it is seen
    // only after some message arrives, such as the one Nudge posts.
    while (!ended() && IsWindow(w)) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1)
            break;
        if (got == 0) {
            // WM_QUIT is taken from the queue here, so it is posted again with its exit code.
            PostQuitMessage(static_cast<int>(msg.wParam)); // for the loop outside this one
            break;
        }
        // Enter is offered to the desktop before IsDialogMessageW, which would otherwise turn it
        // into the default button's command; a key the desktop takes is dropped.
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && IsChild(w, msg.hwnd) && g_events &&
            g_events->EnterKey(TagOf(w), TagOf(msg.hwnd)))
            continue;
        if (!IsDialogMessageW(w, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // The owner comes back before the dialog goes, so that it is activated.
    if (disabledOwner && IsWindow(H(owner)))
        EnableWindow(H(owner), TRUE);
}

// WM_NULL does nothing itself, but it wakes GetMessageW so the loop checks ended() again.
void Nudge(Native dialog) { PostMessageW(H(dialog), WM_NULL, 0, 0); }

bool ErrorStreamAttached()
{
    HANDLE const err = GetStdHandle(STD_ERROR_HANDLE);
    // A null or invalid handle, or one whose type is unknown, counts as not attached.
    return err && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN;
}

int ShowBox(Native owner, const std::string& text, const std::string& caption, unsigned type)
{
    return MessageBoxW(H(owner), W(text).c_str(), W(caption).c_str(), type);
}

bool ChooseFile(FileChoice& choice)
{
    // The dialog writes the chosen path into this zero-filled buffer, and nMaxFile gives it the
    // buffer's size.
    std::wstring file(32768, L'\0');
    std::wstring initial = W(choice.file);
    // At most size - 1 characters are copied and copy adds no terminator, so the last zero of the
    // buffer always ends the name.
    initial.copy(file.data(), std::min(initial.size(), file.size() - 1));
    // Copied by range rather than through c_str, so the NULs that separate the filter pairs
    // survive.
    std::wstring filter(choice.filter.begin(), choice.filter.end());
    std::wstring dir = W(choice.initialDir), ext = W(choice.defaultExtension);

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = H(choice.owner);
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = choice.filterIndex;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrInitialDir = dir.empty() ? nullptr : dir.c_str();
    ofn.lpstrDefExt = ext.empty() ? nullptr : ext.c_str();
    // OFN_EXPLORER is always added to the caller's flags.
    ofn.Flags = choice.flags | OFN_EXPLORER;
    BOOL ok = choice.open ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
    if (!ok)
        return false;
    // Read up to the first NUL in the buffer.
    choice.file = U(file.c_str());
    // Returns the filter the user picked, counted from 1 as filterIndex is.
    choice.filterIndex = ofn.nFilterIndex;
    return true;
}

} // namespace fw::win32::ui
