// tarvel-screenshot OUTDIR: shows the tool's window on the Qt desktop with two
// made-up ports and saves what a person sees, in several states, as PNG files:
// main.png (start-up), busy.png (a transfer running), osk742.png (the
// instrument buttons, with the two that no kind shows), about.png, sernum.png,
// device-osk742.png (the window started for the OSK742).

#include "app/resource.h"
#include "app/tarvel_dlg.h"
#include "desktop/qt/qt_desktop.h"
#include "operations/sernum_dlg.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

QString g_dir;
int g_failures = 0;
std::vector<std::function<void()>> g_steps;
std::size_t g_next = 0;

// Runs the next step once the event loop in force has shown and painted
// everything; a step that opens a modal dialog schedules its successor first.
void Next()
{
    QTimer::singleShot(300, [] {
        if (g_next < g_steps.size())
            g_steps[g_next++]();
    });
}

HWND FindDialog(UINT templateId)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (HWND h = fw::qt::QtDesktop::WindowFor(w); h && w->isVisible() && h->dialogTemplate->id == templateId)
            return h;
    return nullptr;
}

void Save(HWND dialog, const char* name)
{
    QApplication::processEvents();
    QWidget* w = fw::qt::QtDesktop::WidgetFor(dialog);
    QString path = QDir(g_dir).filePath(QString::fromLatin1(name));
    if (!w || !w->grab().save(path)) {
        std::fprintf(stderr, "tarvel-screenshot: could not save %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    g_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(g_dir);
    fw::qt::QtDesktop desktop;
    fw::SetCurrentDesktop(&desktop);

    CTarvelDlg dlg;
    g_pMainDlg = &dlg;
    dlg.m_enumeratePorts = [](std::vector<SSerInfo>& ports, bool) {
        SSerInfo a, b;
        a.strDevicePath = "/dev/ttyUSB0";
        a.strFriendlyName = "USB Serial Port (ttyUSB0)";
        b.strDevicePath = "/dev/ttyS1";
        b.strFriendlyName = "Communications Port (ttyS1)";
        ports = {a, b};
    };

    g_steps = {
        [&] {
            Save(dlg.m_hWnd, "main.png");
            dlg.SetLogText("Loading File: firmware_517.bin\r\nSending Data...\r\n");
            dlg.EnterBusy(CommandBusySet, 13);
            for (int id : {IDC_PROGRESS, IDC_PERCENT, IDC_STATUS})
                dlg.GetDlgItem(id)->ShowWindow(SW_SHOW);
            dlg.m_progress.SetRange32(0, 131072);
            dlg.m_progress.SetPos(55296);
            dlg.m_percentText = " 42 %";
            dlg.GetDlgItem(IDC_STATUS)->SetWindowText("Update Progress:  Uploading 55296 of 131072 Bytes");
            dlg.PushDialogData();
            Save(dlg.m_hWnd, "busy.png");
            dlg.LeaveBusy(CommandBusySet, 13);
            dlg.SetLogText("");
            dlg.ShowDeviceButtons(KIND_OSK742);
            for (int id : {IDC_EDIT_SERIALNUMBER, IDC_MEAS_PROTOCOL})
                dlg.GetDlgItem(id)->ShowWindow(SW_SHOW);
            Save(dlg.m_hWnd, "osk742.png");
            for (int id : {IDC_EDIT_SERIALNUMBER, IDC_MEAS_PROTOCOL})
                dlg.GetDlgItem(id)->ShowWindow(SW_HIDE);
            dlg.ShowDeviceButtons(KIND_KELDA517);
            Next();
        },
        [&] {
            Next();
            fw::UserClick(fw::FindControl(dlg.m_hWnd, IDC_ABOUT)); // runs the About box's loop
        },
        [&] {
            HWND about = FindDialog(IDD_ABOUTBOX);
            Save(about, "about.png");
            Next();
            fw::UserEscape(about);
        },
        [&] {
            Next();
            g_sernumDlg.m_strSerial = "51734";
            g_sernumDlg.DoModal();
        },
        [&] {
            HWND sernum = FindDialog(IDD_SERNUM);
            Save(sernum, "sernum.png");
            Next();
            fw::UserEscape(sernum);
        },
        [&] { fw::UserClick(fw::FindControl(dlg.m_hWnd, IDC_EXIT)); },
    };
    Next();
    dlg.DoModal();

    // The window as `tarvel --device OSK742` starts it.
    CTarvelDlg osk;
    g_pMainDlg = &osk;
    osk.m_enumeratePorts = dlg.m_enumeratePorts;
    osk.m_startKind = KIND_OSK742;
    g_steps = {[&] {
        Save(osk.m_hWnd, "device-osk742.png");
        fw::UserClick(fw::FindControl(osk.m_hWnd, IDC_EXIT));
    }};
    g_next = 0;
    Next();
    osk.DoModal();
    g_pMainDlg = nullptr;
    return g_failures == 0 ? 0 : 1;
}
