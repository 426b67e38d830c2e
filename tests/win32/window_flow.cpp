// window_flow.exe: a person at tarvel.exe, under the same wine. Waits for the
// window "UPDATE", checks that its COM PORT list offers the port, picks it
// with the mouse, presses "Update Firmware", types the image's path into the
// open-file dialog, waits for "Update successful!", presses OK and EXIT.
// Saves pictures of the window, the running transfer and the result box.
//   window_flow.exe PORT IMAGE SHOTDIR
// Exit status 0 when every step was seen; otherwise 1 with the step that failed.
#include "app/icon_files.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string g_shots;

void Shot(HWND w, const char* name);

// Reports the step, with a picture of the whole screen beside the others.
[[noreturn]] void Fail(const char* step)
{
    std::fprintf(stderr, "window_flow: %s (screen in win32-failure.png)\n", step);
    Shot(GetDesktopWindow(), "win32-failure.png");
    std::exit(1);
}

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string Narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::wstring TextOf(HWND w)
{
    wchar_t buf[512] = {};
    GetWindowTextW(w, buf, 512);
    return buf;
}

// Polls until found() returns a window or the time is up.
template <class F>
HWND WaitFor(F found, DWORD ms, const char* step)
{
    for (DWORD waited = 0; waited < ms; waited += 100) {
        if (HWND w = found())
            return w;
        Sleep(100);
    }
    Fail(step);
}

// The visible dialog (class #32770) with this caption.
HWND Dialog(const wchar_t* caption)
{
    HWND w = FindWindowW(L"#32770", caption);
    return w && IsWindowVisible(w) ? w : nullptr;
}

void MouseClickAt(int x, int y)
{
    SetCursorPos(x, y);
    Sleep(50);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof(INPUT));
    Sleep(150);
}

void Click(HWND control)
{
    RECT r;
    GetWindowRect(control, &r);
    MouseClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void Key(WORD vk)
{
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = vk;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
    Sleep(50);
}

void Type(const std::wstring& text)
{
    for (wchar_t c : text) {
        INPUT in[2] = {};
        in[0].type = in[1].type = INPUT_KEYBOARD;
        in[0].ki.wScan = in[1].ki.wScan = c;
        in[0].ki.dwFlags = KEYEVENTF_UNICODE;
        in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
        SendInput(2, in, sizeof(INPUT));
        Sleep(10);
    }
}

// The window as it is on the screen, as a PNG in the shot directory.
void Shot(HWND w, const char* name)
{
    Sleep(300); // let it finish painting
    RECT r;
    GetWindowRect(w, &r);
    int const cx = r.right - r.left, cy = r.bottom - r.top;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = cx;
    bi.bmiHeader.biHeight = -cy;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, cx, cy, screen, r.left, r.top, SRCCOPY);
    SelectObject(mem, old);
    Pixels picture;
    picture.width = cx;
    picture.height = cy;
    auto* px = static_cast<const std::uint32_t*>(bits);
    for (int i = 0; i < cx * cy; ++i)
        picture.argb.push_back(0xFF000000u | (px[i] & 0xFFFFFF));
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    std::vector<std::uint8_t> png = PngFile(picture);
    std::ofstream(g_shots + "\\" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// The message box over owner with this text (any text: nullptr), or nullptr.
HWND BoxSaying(HWND owner, const wchar_t* text)
{
    HWND box = nullptr;
    while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr))) {
        HWND message = GetDlgItem(box, 0xFFFF);
        if (GetWindow(box, GW_OWNER) == owner && IsWindowVisible(box) && message && (!text || TextOf(message) == text))
            return box;
    }
    return nullptr;
}

// The open-file dialog over owner, or nullptr.
HWND FileDialogOver(HWND owner)
{
    HWND dlg = nullptr;
    while ((dlg = FindWindowExW(nullptr, dlg, L"#32770", nullptr)))
        if (GetWindow(dlg, GW_OWNER) == owner && IsWindowVisible(dlg) && GetDlgItem(dlg, 0x47c /* cmb13 */))
            return dlg;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: window_flow.exe PORT IMAGE SHOTDIR\n");
        return 2;
    }
    std::wstring const port = W(argv[1]), image = W(argv[2]);
    g_shots = argv[3];

    HWND main = WaitFor([] { return Dialog(L"UPDATE"); }, 60000, "no window titled UPDATE");
    SetForegroundWindow(main);
    HWND ports = GetDlgItem(main, 1005);
    int const index = static_cast<int>(SendMessageW(ports, CB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>(port.c_str())));
    if (index < 0)
        Fail("the COM PORT list does not offer the port");
    Shot(main, "win32-main.png");

    // Open the list with the mouse and click the port's entry.
    RECT combo;
    GetWindowRect(ports, &combo);
    MouseClickAt(combo.right - 6, (combo.top + combo.bottom) / 2);
    HWND list = WaitFor([] {
        HWND l = FindWindowW(L"ComboLBox", nullptr);
        return l && IsWindowVisible(l) ? l : nullptr;
    }, 5000, "the port list does not drop down");
    SendMessageW(list, LB_SETTOPINDEX, index, 0);
    int const top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
    int const height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    POINT at{10, (index - top) * height + height / 2};
    ClientToScreen(list, &at);
    MouseClickAt(at.x, at.y);
    WaitFor([&] { return SendMessageW(ports, CB_GETCURSEL, 0, 0) == index ? ports : nullptr; }, 5000,
            "the port was not selected");
    Sleep(500);
    if (HWND box = BoxSaying(main, nullptr))
        Fail(("a box after the port was selected: " + Narrow(TextOf(GetDlgItem(box, 0xFFFF)))).c_str());

    Click(GetDlgItem(main, 1002)); // "Update Firmware"
    HWND files = WaitFor([&] { return FileDialogOver(main); }, 20000, "no open-file dialog");
    Sleep(500);
    Type(image);
    Key(VK_RETURN);

    HWND progress = GetDlgItem(main, 1019);
    WaitFor([&] { return IsWindowVisible(progress) && SendMessageW(progress, PBM_GETPOS, 0, 0) > 0 ? progress : nullptr; },
            60000, "the transfer does not start");
    Shot(main, "win32-transfer.png");
    (void)files;

    HWND box = WaitFor([&] { return BoxSaying(main, L"Update successful!"); }, 120000, "no \"Update successful!\" box");
    Shot(box, "win32-result.png");
    Click(GetDlgItem(box, IDOK));
    WaitFor([&] { return IsWindowEnabled(GetDlgItem(main, 1051)) && !IsWindowVisible(box) ? main : nullptr; }, 10000,
            "the controls do not come back after OK");
    Shot(main, "win32-done.png");
    Click(GetDlgItem(main, 1051)); // EXIT
    WaitFor([&] { return IsWindow(main) ? nullptr : main; }, 10000, "EXIT does not close the window");
    return 0;
}
