// The serial-number dialog on the Qt desktop (offscreen): the number read
// from the simulated instrument in a real line edit, Enter pressing
// "Update", the range box over the dialog, and the new number sent.
#include "app/tarvel_dlg.h"
#include "desktop/qt/qt_desktop.h"
#include "operations/sernum_dlg.h"
#include "sim/instrument.h"
#include "support/qt_app.h"
#include "support/sim_line.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using fw::qt::QtDesktop;

namespace {

QApplication& App() { return testsupport::QtApp("test_sernum_qt"); }

// Queues fn on the Qt event loop after 50 ms. It runs only while a loop is spinning, which here is
// the loop of the modal dialog opened by the SendMessage further down.
void Soon(std::function<void()> fn) { QTimer::singleShot(50, fn); }

// Finds the box that the dialog code created itself by scanning the top-level widgets. It returns
// the first visible QMessageBox, or nullptr when none is open.
QMessageBox* OpenBox()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
            return box;
    return nullptr;
}

// Clearing first makes the typed digits replace the number already shown instead of being appended
// to it. Return is sent to the edit itself, so the dialog's own Enter handling decides which
// button it presses.
void Enter(QLineEdit* edit, const char* text)
{
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

TEST(SernumQt, EditAndSendOnTheQtDesktop)
{
    App();
    plat::VirtualClock clock{0};
    plat::ScopedClock scopedClock{clock};
    testsupport::SimLine sim(std::make_unique<sim::Instrument>(sim::InstrumentKind::KELDA517, sim::InstrumentOptions{}));
    QtDesktop desk;
    fw::SetCurrentDesktop(&desk);
    {
        CTarvelDlg dlg;
        std::string const path = sim.Path();
        // Enumeration is replaced so the main dialog finds only the simulated line, listed as
        // COM1.
        dlg.m_enumeratePorts = [path](std::vector<SSerInfo>& ports, bool) {
            ports = {SSerInfo{path, "COM1", "Test port (COM1)", 0, ""}};
        };
        g_pMainDlg = &dlg;
        ASSERT_NE(dlg.BeginModal(), nullptr);

        QString shown, boxText;
        bool titleBar = true, boxOverDialog = false, openAfterBox = false;
        // Runs once the serial-number dialog is up. If its edit cannot be found, the callback
        // returns at once and leaves the captures at their defaults. Then titleBar stays true and
        // the expectations below fail.
        Soon([&] {
            auto* edit = qobject_cast<QLineEdit*>(
                QtDesktop::WidgetFor(fw::FindControl(g_sernumDlg.m_hWnd, IDC_SERIAL_EDIT)));
            if (!edit)
                return;
            shown = edit->text();
            titleBar = edit->window()->windowFlags().testFlag(Qt::WindowTitleHint);
            // This timer must be armed before the Enter with "9999". That Enter blocks inside the
            // range box's own loop, and the timer fires within that loop to record the box, check
            // its parent and accept it.
            Soon([&, edit] {
                if (QMessageBox* box = OpenBox()) {
                    boxText = box->text();
                    boxOverDialog = box->parentWidget() == edit->window();
                    box->accept();
                }
            });
            Enter(edit, "9999"); // returns once the box is closed
            // A refused number must leave the same dialog open and not ended, so the next Enter
            // can still send "12345".
            openAfterBox = fw::IsWindow(g_sernumDlg.m_hWnd) && !g_sernumDlg.m_hWnd->ended;
            Enter(edit, "12345");
        });
        // Presses the main dialog's button synchronously. The call returns only after the
        // serial-number dialog has ended, so every value the timers captured is final when it is
        // checked below.
        dlg.SendMessage(WM_COMMAND, MakeCommand(IDC_EDIT_SERIALNUMBER, BN_CLICKED), 0);

        EXPECT_EQ(shown, "10000");
        EXPECT_FALSE(titleBar);
        EXPECT_EQ(boxText, "Serial Number out of range");
        EXPECT_TRUE(boxOverDialog);
        EXPECT_TRUE(openAfterBox);
        EXPECT_EQ(sim.Model<sim::Instrument>().Serial(), "12345");
        dlg.CloseComPort();
        dlg.FinishModal();
        g_pMainDlg = nullptr;
    }
    fw::SetCurrentDesktop(nullptr);
}

} // namespace
