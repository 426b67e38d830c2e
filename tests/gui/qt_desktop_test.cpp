// The main dialog on the Qt desktop (offscreen): widgets where the template
// puts them and wide enough for their texts, the About box from the button
// and from the context menu, the dialog keys and the close box, boxes that
// keep dispatching, the file dialog, and typing in the log.

#include "app/resources.h"
#include "app/tarvel_dlg.h"
#include "support/two_ports.h"
#include "desktop/qt/qt_desktop.h"
#include "support/qt_app.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using fw::qt::QtDesktop;

namespace {

// The shared QApplication. SetUp calls this before any widget is made.
QApplication& App() { return testsupport::QtApp("test_gui"); }

// Runs fn from the event loop in force once the dialogs it looks for are up.
void Soon(std::function<void()> fn) { QTimer::singleShot(50, fn); }

// Returns the first visible top-level widget of type W, or nullptr. The tests use it to reach a
// modal box that the code under test has opened.
template <class W>
W* TopLevel()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* w = qobject_cast<W*>(top); w && w->isVisible())
            return w;
    return nullptr;
}

// Looks through the children of every visible top-level window for a visible W whose text matches
// exactly. Returns nullptr if there is none.
template <class W>
W* Visible(const QString& text)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            for (W* w : top->findChildren<W*>())
                if (w->text() == text && w->isVisible())
                    return w;
    return nullptr;
}

class QtDialog : public ::testing::Test {
protected:
    // The order matters. The Qt desktop and the two-port enumerator must be in place before
    // BeginModal builds the window and fills the port list.
    void SetUp() override
    {
        App();
        fw::SetCurrentDesktop(&desk);
        dlg.m_enumeratePorts = testsupport::TwoNamedPorts;
        g_pMainDlg = &dlg;
        ASSERT_NE(dlg.BeginModal(), nullptr);
        // Lets the new window show and lay itself out before a test reads any geometry.
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order, so the next test starts with no dialog and no current
        // desktop.
        dlg.FinishModal();
        g_pMainDlg = nullptr;
        fw::SetCurrentDesktop(nullptr);
    }
    // Maps a control id through the framework's handle to the Qt widget that draws it.
    QWidget* Widget(int id) { return QtDesktop::WidgetFor(fw::FindControl(dlg.m_hWnd, id)); }
    QWidget* Window() { return QtDesktop::WidgetFor(dlg.m_hWnd); }

    QtDesktop desk;
    CTarvelDlg dlg;
};

TEST_F(QtDialog, WidgetsSitAtTheTemplatePositionsAndTheirTextsFit)
{
    QWidget* window = Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "UPDATE");
    EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);

    // The 8-point sans-serif's base units, measured here the dialog manager's way.
    QFontMetrics fm(window->font());
    EXPECT_EQ(window->font().pointSize(), 8);
    // The 52-letter advance divided by 26, then (+1)/2, gives the average letter width rounded to
    // nearest. For example, 312 px gives 312/26 = 12 and bx = (12+1)/2 = 6.
    int bx = (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    int by = fm.height();
    // Dialog units scale to pixels, rounded to nearest. With bx = 6 the width is (342*6 + 2)/4 =
    // 513.
    EXPECT_EQ(window->size(), QSize((342 * bx + 2) / 4, (170 * by + 4) / 8));

    for (const ControlTemplate& c : MainDialogTemplate().controls) {
        QWidget* w = Widget(c.id);
        ASSERT_NE(w, nullptr) << c.id;
        // Uses the same conversion as the window size, applied to each control's template
        // rectangle.
        QRect want((c.x * bx + 2) / 4, (c.y * by + 4) / 8, (c.cx * bx + 2) / 4, (c.cy * by + 4) / 8);
        if (c.kind == ControlKind::ComboBox)
            want.setHeight(w->height()); // the closed box; the template's height includes its list
        EXPECT_EQ(w->geometry(), want) << c.id;
        EXPECT_TRUE(window->rect().contains(w->geometry())) << c.id;
        // A control is shown exactly when its template style has WS_VISIBLE.
        EXPECT_EQ(w->isVisibleTo(window), (c.style & WS_VISIBLE) != 0) << c.id;
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->text().toStdString(), c.text);
            // The 6 pixels leave room for the button's frame around its text.
            EXPECT_LE(fm.horizontalAdvance(b->text()) + 6, b->width()) << c.text << " does not fit";
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(l->text().toStdString(), c.text);
            if (c.id != IDC_STATUS) { // the status line's own text is replaced before it is shown
                EXPECT_LE(fm.horizontalAdvance(l->text()), l->width()) << c.text << " does not fit";
            }
        }
    }
    auto* ports = qobject_cast<QComboBox*>(Widget(IDC_COMPORT));
    ASSERT_NE(ports, nullptr);
    // The two ports come from TwoNamedPorts, and the first one is selected.
    EXPECT_EQ(ports->count(), 2);
    EXPECT_EQ(ports->currentText(), "First port");
}

// Opening the COM PORT list lets the dialog read the ports again first, so
// an adapter plugged in after start-up is in the list that drops down.
TEST_F(QtDialog, TheComPortListIsReadAgainWhenItDropsDown)
{
    auto* combo = qobject_cast<QComboBox*>(Widget(IDC_COMPORT));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 2);
    // The enumerator is swapped after start-up. Only the drop-down can make the list reflect it,
    // and the count going from 2 to 1 shows the list was replaced, not added to.
    dlg.m_enumeratePorts = [](std::vector<SSerInfo>& ports, bool) {
        SSerInfo c;
        c.strDevicePath = "/dev/null-c";
        c.strFriendlyName = "Plugged in later";
        ports = {c};
    };
    combo->showPopup();
    QApplication::processEvents();
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), "Plugged in later");
    combo->hidePopup();
}

TEST_F(QtDialog, AboutButtonShowsTheVersionOverTheMainWindow)
{
    bool seen = false;
    // The click below returns only when the About box's loop ends. This timer callback therefore
    // runs while the box is open, checks it, and then presses OK to end that loop. If no box
    // appears, seen stays false.
    Soon([&] {
        QLabel* version = Visible<QLabel>("V1.5");
        seen = version != nullptr;
        if (version) {
            EXPECT_EQ(version->window()->windowTitle(), "Info about UPDATE");
            EXPECT_EQ(version->window()->parentWidget(), Window());
            QFontMetrics fm(version->font());
            EXPECT_LE(fm.horizontalAdvance(version->text()), version->width());
        }
        if (QPushButton* ok = Visible<QPushButton>("OK"))
            QTest::mouseClick(ok, Qt::LeftButton);
    });
    QTest::mouseClick(static_cast<QPushButton*>(Widget(IDC_ABOUT)), Qt::LeftButton);
    EXPECT_TRUE(seen);
    // Once the box has closed its label is gone, and the main dialog is still running.
    EXPECT_EQ(Visible<QLabel>("V1.5"), nullptr);
    EXPECT_FALSE(dlg.m_hWnd->ended);
}

TEST_F(QtDialog, ContextMenuOffersTheAboutItem)
{
    QStringList texts;
    bool aboutShown = false;
    // Sending the event opens the menu, and this runs while the menu is open. It records the
    // items, then schedules a second callback that checks the About box and closes it. Pressing
    // Return on the last item opens that box.
    Soon([&] {
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            texts << a->text();
        Soon([&] {
            aboutShown = Visible<QLabel>("V1.5") != nullptr;
            if (QPushButton* ok = Visible<QPushButton>("OK"))
                ok->click();
        });
        menu->setActiveAction(menu->actions().last());
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), Window()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(Window(), &event);
    // The menu holds two actions: one with empty text, and the About item last.
    EXPECT_THAT(texts, ::testing::ElementsAre("", QString::fromUtf8("Inf&o über KeldaUpdate...")));
    EXPECT_TRUE(aboutShown);
}

TEST_F(QtDialog, EnterInTheLogEndsWithOk)
{
    // Return in the log ends the dialog with IDOK instead of entering a new line.
    QTest::keyClick(Widget(IDC_LOG), Qt::Key_Return);
    EXPECT_TRUE(dlg.m_hWnd->ended);
    EXPECT_EQ(dlg.m_hWnd->result, IDOK);
}

TEST_F(QtDialog, EscapeAndTheCloseBoxEndWithCancel)
{
    QTest::keyClick(Widget(IDC_COMPORT), Qt::Key_Escape);
    EXPECT_TRUE(dlg.m_hWnd->ended);
    EXPECT_EQ(dlg.m_hWnd->result, IDCANCEL);
    // The flag is cleared so the close box is checked on its own.
    dlg.m_hWnd->ended = false;
    Window()->close();
    EXPECT_TRUE(dlg.m_hWnd->ended);
    EXPECT_EQ(dlg.m_hWnd->result, IDCANCEL);
    EXPECT_TRUE(Window()->isVisible()); // the framework, not Qt, ends the dialog
}

TEST_F(QtDialog, TypingInTheLogIsWhatAppendLogTextReadsBack)
{
    // The typed text is read back into m_logText before the append. The framework side uses \r\n,
    // while the widget holds \n.
    QTest::keyClicks(Widget(IDC_LOG), "note");
    dlg.AppendLogText("\r\nSending Data...\r\n");
    EXPECT_EQ(dlg.m_logText, "note\r\nSending Data...\r\n");
    EXPECT_EQ(static_cast<QPlainTextEdit*>(Widget(IDC_LOG))->toPlainText(), "note\nSending Data...\n");
}

TEST_F(QtDialog, MessageBoxKeepsDispatchingWhileOpen)
{
    std::atomic<bool> workerDone{false};
    std::thread worker;
    QString caption, text;
    // This runs inside CommandBox's modal loop. The poll timer belongs to the box, so it goes away
    // with it. The timer accepts the box only after the worker's window call has returned, so
    // CommandBox returns only if that call was carried out while the box was open.
    Soon([&] {
        auto* box = TopLevel<QMessageBox>();
        if (!box)
            return;
        caption = box->windowTitle();
        text = box->text();
        // A worker's window call is carried out while the box is open.
        worker = std::thread([&] {
            dlg.GetDlgItem(IDC_STATUS)->SetWindowText("from worker");
            workerDone = true;
        });
        QTimer* poll = new QTimer(box);
        QObject::connect(poll, &QTimer::timeout, [&, box] {
            if (workerDone)
                box->accept();
        });
        poll->start(10);
    });
    EXPECT_EQ(dlg.CommandBox("Update successful!"), IDOK);
    // A joinable worker shows that the callback found the box and ran.
    ASSERT_TRUE(worker.joinable());
    worker.join();
    EXPECT_EQ(caption, "ZEB_UPDATE");
    EXPECT_EQ(text, "Update successful!");
    EXPECT_EQ(static_cast<QLabel*>(Widget(IDC_STATUS))->text(), "from worker");
}

TEST_F(QtDialog, FileDialogUsesTheFiltersAndAddsTheDefaultExtension)
{
    QTemporaryDir dir;
    QStringList filters;
    Soon([&] {
        auto* fd = TopLevel<QFileDialog>();
        if (!fd)
            return;
        filters = fd->nameFilters();
        // The name is typed without an extension. The final check shows the default "bin" added to
        // it.
        if (auto* name = fd->findChild<QLineEdit*>("fileNameEdit"))
            name->setText("backup"); // typed without an extension
        QMetaObject::invokeMethod(fd, "accept");
    });
    // Each "text|pattern|" pair becomes one Qt filter, "text (pattern)". The trailing pipe adds
    // nothing.
    CFileDialog fileDlg(TRUE, "bin", "eeprom.bin", OFN_HIDEREADONLY, "EEPROM(.bin)|*.bin|All files|*.*|", &dlg);
    fileDlg.m_ofn.lpstrInitialDir = dir.path().toStdString();
    ASSERT_EQ(fileDlg.DoModal(), IDOK);
    EXPECT_THAT(filters, ::testing::ElementsAre("EEPROM(.bin) (*.bin)", "All files (*.*)"));
    EXPECT_EQ(fileDlg.GetPathName(), dir.filePath("backup.bin").toStdString());
}

// A file dialog opened with no folder starts in the current directory,
// whatever the one before it was left in, and nothing about it reaches the
// user's configuration.
TEST_F(QtDialog, FileDialogsRememberNothing)
{
    // If the file is missing, it reads as "(none)" both before and after, so those snapshots still
    // compare equal.
    QString const conf = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/QtProject.conf";
    auto contents = [&] {
        QFile f(conf);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(none)");
    };
    std::string const before = contents();

    QTemporaryDir elsewhere;
    QStringList started;
    // The answer is scheduled before DoModal enters its loop. The name is captured by value
    // because the callback runs after answer has returned.
    auto answer = [&](const QString& name) {
        Soon([&, name] {
            auto* fd = TopLevel<QFileDialog>();
            if (!fd)
                return;
            started << fd->directory().absolutePath();
            if (auto* edit = fd->findChild<QLineEdit*>("fileNameEdit"))
                edit->setText(name);
            QMetaObject::invokeMethod(fd, "accept");
        });
    };
    // The first dialog is answered with a path in another folder. The second starts in the current
    // directory all the same, and its bare name resolves there.
    answer(elsewhere.filePath("first.bin"));
    CFileDialog first(TRUE, "bin", nullptr, OFN_HIDEREADONLY, "EEPROM(.bin)|*.bin|", &dlg);
    ASSERT_EQ(first.DoModal(), IDOK);
    answer("second.bin");
    CFileDialog second(TRUE, "bin", nullptr, OFN_HIDEREADONLY, "EEPROM(.bin)|*.bin|", &dlg);
    ASSERT_EQ(second.DoModal(), IDOK);

    QString const here = QDir::currentPath();
    EXPECT_THAT(started, ::testing::ElementsAre(here, here));
    EXPECT_EQ(second.GetPathName(), QDir(here).filePath("second.bin").toStdString());
    EXPECT_EQ(contents(), before) << conf.toStdString();
}

// UpdateWindow paints at once: the log's last line is on the screen before a
// long pause on the UI thread (the erase wait of an update) begins.
TEST_F(QtDialog, UpdateWindowPaintsBeforeItReturns)
{
    auto* log = static_cast<QPlainTextEdit*>(Widget(IDC_LOG));
    // Pending paints are flushed, so any paint recorded later comes from UpdateWindow.
    QApplication::processEvents(); // nothing left to paint
    struct PaintWatch : QObject {
        QPlainTextEdit* log;
        QStringList painted;
        // Records the log text at each paint of the viewport. Returning false lets the paint go
        // ahead.
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                painted << log->toPlainText();
            return false;
        }
    } watch;
    watch.log = log;
    log->viewport()->installEventFilter(&watch);
    dlg.AppendLogText("Erasing Flash...\r\n");
    // There is no processEvents call here. A non-empty list shows that UpdateWindow painted before
    // it returned.
    dlg.UpdateWindow();
    log->viewport()->removeEventFilter(&watch);
    ASSERT_FALSE(watch.painted.isEmpty()) << "only scheduled";
    EXPECT_EQ(watch.painted.last(), "Erasing Flash...\n");
}

TEST(QtConvert, FilterStrings)
{
    struct Case {
        std::string filter;
        QStringList want;
    };
    // A trailing "||" adds no filter. Patterns split by ";" are joined with spaces. A string with
    // no "|", or an empty string, gives no filters.
    const Case cases[] = {
        {"Firmware(.bin)|*.bin|", {"Firmware(.bin) (*.bin)"}},
        {"Text(.txt)|*.txt|All|*.*||", {"Text(.txt) (*.txt)", "All (*.*)"}},
        {"Images|*.bin;*.img|", {"Images (*.bin *.img)"}},
        {"Broken", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::qt::QtNameFilters(c.filter), c.want) << c.filter;
}

TEST(QtConvert, LineEndsAndOffsets)
{
    std::string text = "ab\r\ncd\r\n";
    EXPECT_EQ(fw::qt::ToQtText(text), "ab\ncd\n");
    EXPECT_EQ(fw::qt::FromQtText("ab\ncd\n"), text);
    // The framework counts \r\n as two characters and Qt counts one. "ab\r\n" is 4 framework
    // characters but 3 Qt characters, and the whole text is 8 against 6.
    for (auto [framework, qt] : {std::pair{0, 0}, {2, 2}, {4, 3}, {8, 6}})
        EXPECT_EQ(fw::qt::ToQtOffset(text, framework), qt) << framework;
    for (auto [qt, framework] : {std::pair{0, 0}, {3, 4}, {6, 8}})
        EXPECT_EQ(fw::qt::FromQtOffset(text, qt), framework) << qt;
}

} // namespace
