// Dialog templates as data: the dialog's caption, font, size and styles, and
// every control with its identifier, kind, text, style bits and rectangle in
// dialog units. Style bits carry the Windows values so a template reads like
// the resource it describes.
#pragma once

#include "framework/types.h"

#include <string>
#include <vector>

// Window styles.
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_VSCROLL = 0x00200000u;
constexpr DWORD WS_HSCROLL = 0x00100000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_GROUP = 0x00020000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000u; // on top-level windows only
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000u; // on top-level windows only
constexpr DWORD WS_EX_APPWINDOW = 0x00040000u;
// Dialog styles.
constexpr DWORD DS_MODALFRAME = 0x0080u;
constexpr DWORD DS_SETFONT = 0x0040u;
// Button styles.
constexpr DWORD BS_PUSHBUTTON = 0x0000u;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001u;
// Combo box styles.
constexpr DWORD CBS_DROPDOWN = 0x0002u;
constexpr DWORD CBS_DROPDOWNLIST = 0x0003u;
constexpr DWORD CBS_AUTOHSCROLL = 0x0040u;
constexpr DWORD CBS_SORT = 0x0100u;
// Edit styles.
constexpr DWORD ES_LEFT = 0x0000u;
constexpr DWORD ES_RIGHT = 0x0002u;
constexpr DWORD ES_MULTILINE = 0x0004u;
constexpr DWORD ES_AUTOVSCROLL = 0x0040u;
constexpr DWORD ES_AUTOHSCROLL = 0x0080u;
constexpr DWORD ES_READONLY = 0x0800u;
constexpr DWORD ES_WANTRETURN = 0x1000u;
// Static styles.
constexpr DWORD SS_LEFT = 0x0000u;
constexpr DWORD SS_ICON = 0x0003u;
constexpr DWORD SS_NOPREFIX = 0x0080u;
constexpr DWORD SS_CENTERIMAGE = 0x0200u;

enum class ControlKind {
    PushButton,
    ComboBox,
    Edit,
    Static,   // text
    Icon,     // static showing an icon; text holds nothing, iconId names it
    Progress,
};

struct ControlTemplate {
    int id = 0;
    ControlKind kind = ControlKind::Static;
    std::string text;
    DWORD style = 0;
    int x = 0, y = 0, cx = 0, cy = 0; // dialog units
    UINT iconId = 0;                  // ControlKind::Icon
};

struct DialogTemplate {
    UINT id = 0;
    std::string caption;
    std::string fontName = "MS Sans Serif";
    int fontPoints = 8;
    int cx = 0, cy = 0; // dialog units
    DWORD style = 0;
    DWORD exStyle = 0;
    std::vector<ControlTemplate> controls; // in tab order

    const ControlTemplate* Find(int controlId) const
    {
        for (const auto& c : controls)
            if (c.id == controlId)
                return &c;
        return nullptr;
    }
};
