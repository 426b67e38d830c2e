// The Qt desktop: each dialog becomes a QDialog with real widgets placed from
// its template (dialog units converted with the template font's metrics).
// The user's actions go back into the framework; the framework's state
// changes update the widgets. Message boxes are QMessageBox, the open-file
// dialog is QFileDialog; queued messages are dispatched from Qt's event loop,
// also while a box or a nested dialog is open.
//
// Create it on the thread that runs QApplication, after the QApplication.
#pragma once

#include "desktop/qt/qt_convert.h"
#include "framework/desktop.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <map>

class QDialog;
class QEventLoop;
class QWidget;

namespace fw::qt {

class QtDesktop : public Desktop {
public:
    QtDesktop();
    ~QtDesktop() override;

    // The widget that shows a window (a dialog or one of its controls), or nullptr.
    static QWidget* WidgetFor(HWND hwnd);
    // The window a widget shows, or nullptr.
    static HWND WindowFor(const QWidget* widget);

    void DialogCreated(HWND dialog) override;
    void DialogShown(HWND dialog) override;
    void DialogDestroying(HWND dialog) override;
    void StateChanged(HWND window, Change what) override;
    void RunModalLoop(HWND dialog) override;
    int ShowMessageBox(const BoxRequest& box) override;
    bool ShowFileDialog(FileRequest& request) override;
    void Wake() override;

private:
    QObject m_dispatcher; // lives on the UI thread; Wake posts to it
    std::atomic<bool> m_wakePending{false};
    std::map<HWND, QEventLoop*> m_loops;
};

} // namespace fw::qt
