// The dialog templates and the string table as data: every control with its
// identifier, kind, text, style bits and rectangle in dialog units.

#include "app/resource.h"
#include "app/resources.h"

#include <mutex>

namespace {

// The style of controls that start shown and can be reached with Tab.
constexpr DWORD kVisibleTab = WS_VISIBLE | WS_TABSTOP;
// The frame of the main and About templates: a popup with a caption, a system menu and a modal
// border. DS_SETFONT means the template names its own font.
constexpr DWORD kDialogFrame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

// Every push button is built through this, so its kind cannot be mistyped. The rectangle is x, y,
// width and height in dialog units.
ControlTemplate Button(int id, const char* text, DWORD style, int x, int y, int cx, int cy)
{
    return {id, ControlKind::PushButton, text, style, x, y, cx, cy};
}

} // namespace

DialogTemplate MainDialogTemplate()
{
    DialogTemplate t;
    t.id = IDD_TARVEL_DIALOG;
    t.caption = "UPDATE";
    // Sizes and positions throughout are in dialog units, which scale with the template's font.
    t.cx = 342;
    t.cy = 170;
    // No minimise or maximise box; its own task-bar button.
    t.style = kDialogFrame | WS_VISIBLE;
    t.exStyle = WS_EX_APPWINDOW;
    // Controls without WS_VISIBLE start hidden until the selected model's buttons are shown: the
    // EEPROM, serial-number, calibration, protocol and Linux buttons, the progress bar, its status
    // text and the percent field. The device list and its label also start disabled.
    t.controls = {
        Button(IDC_UPDATE_FIRMWARE, "Update Firmware", kVisibleTab, 10, 120, 65, 14),
        {IDC_COMPORT, ControlKind::ComboBox, "", kVisibleTab | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, 10, 15, 187, 74},
        {IDC_DEVICE, ControlKind::ComboBox, "", WS_DISABLED | WS_TABSTOP | CBS_DROPDOWN | WS_VSCROLL, 215, 15, 89, 49},
        Button(IDC_READ_EEPROM, "ReadEEProm", WS_TABSTOP, 270, 120, 50, 14),
        Button(IDC_UPDATE_BOOTROM, "Update Bootrom", kVisibleTab, 99, 120, 63, 14),
        {IDC_PROGRESS, ControlKind::Progress, "", WS_BORDER, 10, 149, 270, 14},
        {IDC_STATUS, ControlKind::Static, "UpdateProcess", SS_LEFT | WS_GROUP, 10, 140, 270, 8},
        {IDC_COMPORT_LABEL, ControlKind::Static, "COM PORT", SS_LEFT | WS_VISIBLE | WS_GROUP, 10, 5, 39, 8},
        {IDC_DEVICE_LABEL, ControlKind::Static, "DEVICE", SS_LEFT | WS_DISABLED | WS_GROUP, 220, 5, 27, 8},
        {IDC_PERCENT, ControlKind::Edit, "", WS_DISABLED | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_RIGHT, 290, 149, 30, 14},
        {IDC_LOG, ControlKind::Edit, "",
         kVisibleTab | WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL, 10, 40, 210, 70},
        Button(IDC_UPDATE_EEPROM, "UpdateEEProm", WS_TABSTOP, 185, 120, 60, 14),
        Button(IDC_EXIT, "EXIT", kVisibleTab, 300, 75, 35, 15),
        Button(IDC_ABOUT, "ABOUT", kVisibleTab, 300, 55, 35, 14),
        Button(IDC_EDIT_SERIALNUMBER, "EditSerialnumber", WS_TABSTOP, 230, 55, 60, 14),
        Button(IDC_CALIBRATION, "CalibrationValues", WS_TABSTOP, 230, 75, 60, 14),
        Button(IDC_MEAS_PROTOCOL, "MeasProtocol", WS_TABSTOP, 230, 95, 60, 14),
        Button(IDC_UPDATE_LINUX, "Update LINUX", WS_TABSTOP, 89, 120, 50, 14),
    };
    return t;
}

DialogTemplate AboutDialogTemplate()
{
    DialogTemplate t;
    t.id = IDD_ABOUTBOX;
    t.caption = "Info about UPDATE";
    t.cx = 235;
    t.cy = 55;
    t.style = kDialogFrame;
    // The picture is named through iconId, which is set apart from the brace initialiser.
    ControlTemplate icon{IDC_ABOUT_ICON, ControlKind::Icon, "", WS_VISIBLE | SS_ICON | SS_CENTERIMAGE, 11, 17, 20, 20};
    icon.iconId = IDR_MAINFRAME;
    t.controls = {
        icon,
        {IDC_ABOUT_VERSION, ControlKind::Static, "V1.5", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 44, 23, 16, 8},
        Button(IDOK, "OK", kVisibleTab | WS_GROUP | BS_DEFPUSHBUTTON, 178, 7, 50, 14),
    };
    return t;
}

DialogTemplate SerialNumberDialogTemplate()
{
    DialogTemplate t;
    t.id = IDD_SERNUM;
    t.cx = 132;
    t.cy = 46;
    t.style = WS_POPUP | DS_MODALFRAME | DS_SETFONT; // no title bar
    // Update is the default button, so Enter in the edit presses it. Cancel carries the standard
    // IDCANCEL, so Escape closes the box.
    t.controls = {
        Button(IDC_SERIAL_UPDATE, "Update", kVisibleTab | BS_DEFPUSHBUTTON, 90, 5, 34, 14),
        Button(IDCANCEL, "Cancel", kVisibleTab, 90, 25, 35, 14),
        {IDC_SERIAL_EDIT, ControlKind::Edit, "", kVisibleTab | WS_BORDER | ES_AUTOHSCROLL, 15, 15, 60, 14},
    };
    return t;
}

void RegisterTarvelResources()
{
    // std::call_once makes repeated or concurrent calls register the templates, strings and icon a
    // single time. The flag lives for the whole program.
    static std::once_flag once;
    std::call_once(once, [] {
        fw::RegisterDialogTemplate(MainDialogTemplate());
        fw::RegisterDialogTemplate(AboutDialogTemplate());
        fw::RegisterDialogTemplate(SerialNumberDialogTemplate());
        fw::RegisterString(IDS_ABOUTBOX, "Inf&o über KeldaUpdate...");
        fw::RegisterString(IDP_SOCKETS_INIT_FAILED, "Fehler beim Initialisieren der Windows-Sockets.");
        fw::RegisterIcon(ApplicationIcon());
    });
}
