/*
 * Carries the framework's dialogs on Qt widgets. DialogCreated builds a DialogWidget and one
 * widget per child control, each tied to its HWND both ways by Tag. The widgets' signals and their
 * key, close, menu and paint events feed the framework's User* calls, while StateChanged copies
 * the framework's state back, with signals blocked so it does not return as user input.
 * DialogDestroying unties the widgets and schedules their deletion. RunModalLoop runs a QEventLoop
 * per dialog, kept in m_loops until StateChanged reports Ended, and Wake posts queued dispatching
 * onto the UI thread.
 */
#include "desktop/qt/qt_desktop.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTextCursor>

namespace fw::qt {
namespace {

// Name of the widget property that holds the window's HWND as an integer; Tag sets it and
// WindowFor reads it.
constexpr const char* kHwndProperty = "tarvelHwnd";

// Decodes the bytes as UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

QIcon IconOf(HICON icon)
{
    // A null icon gives an empty QIcon.
    return icon ? QIcon(QPixmap::fromImage(IconImage(*icon))) : QIcon();
}

bool IsEnterKey(const QKeyEvent* e) { return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter; }

// Painting during WM_PAINT onto the dialog's widget.
class WidgetPainter : public Painter {
public:
    // Opens a QPainter on the widget, so it is only made inside DialogWidget::paintEvent, where
    // painting on the widget is allowed; it paints until destroyed.
    explicit WidgetPainter(QWidget* w) : m_painter(w), m_widget(w) {}
    void EraseIconBackground() override { m_painter.fillRect(m_widget->rect(), m_widget->palette().window()); }
    void DrawIcon(int x, int y, HICON icon) override
    {
        if (icon)
            m_painter.drawImage(x, y, IconImage(*icon));
    }

private:
    QPainter m_painter;
    QWidget* m_widget;
};

// The dialog's window: the standard dialog keys, the close box, the system
// menu's extra items as a context menu, and minimising.
class DialogWidget : public QDialog {
public:
    DialogWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags), m_hwnd(hwnd) {}

    // Installed on every control and on an editable combo box's line edit (DialogCreated), so keys
    // meet the dialog's rules before the control acts on them. Returning true swallows the key.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        HWND control = QtDesktop::WindowFor(qobject_cast<QWidget*>(watched));
        // The untagged child is looked up through its tagged parent.
        if (!control && watched->parent())
            control = QtDesktop::WindowFor(qobject_cast<QWidget*>(watched->parent())); // a combo box's line edit
        if (IsEnterKey(key)) {
            // A multi-line edit that wants Enter keeps it; every other control
            // passes it to the dialog.
            if (control && control->kind == Kind::Edit && (control->style & ES_MULTILINE) && (control->style & ES_WANTRETURN))
                return false;
            UserEnter(m_hwnd, control);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            UserEscape(m_hwnd);
            return true;
        }
        return false;
    }

protected:
    // Keys that reach the dialog itself rather than a filtered control; the control for Enter is
    // whichever widget has the focus, nullptr if it is untagged.
    void keyPressEvent(QKeyEvent* e) override
    {
        if (IsEnterKey(e))
            UserEnter(m_hwnd, QtDesktop::WindowFor(QApplication::focusWidget()));
        else if (e->key() == Qt::Key_Escape)
            UserEscape(m_hwnd);
        else
            QWidget::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override
    {
        // The widget never closes itself: the framework decides through UserClose, and the widget
        // goes only in DialogDestroying.
        e->ignore();
        if (IsWindow(m_hwnd))
            UserClose(m_hwnd);
    }
    void contextMenuEvent(QContextMenuEvent* e) override
    {
        if (!IsWindow(m_hwnd) || m_hwnd->systemMenu.empty())
            return;
        QMenu menu(this);
        // Each action carries its item id, which UserSysCommand receives when it is chosen.
        for (const MenuItem& item : m_hwnd->systemMenu) {
            if (item.flags & MF_SEPARATOR)
                menu.addSeparator();
            else
                menu.addAction(Q(item.text))->setData(item.id);
        }
        // menu.exec runs its own event loop, in which the dialog may be destroyed, hence the
        // second IsWindow check.
        if (QAction* chosen = menu.exec(e->globalPos()); chosen && IsWindow(m_hwnd))
            UserSysCommand(m_hwnd, chosen->data().toUInt());
    }
    void changeEvent(QEvent* e) override
    {
        // Keeps the framework's iconic state in step with the window's minimised state.
        if (e->type() == QEvent::WindowStateChange && IsWindow(m_hwnd))
            SetIconic(m_hwnd, isMinimized());
        QDialog::changeEvent(e);
    }
    void paintEvent(QPaintEvent* e) override
    {
        QDialog::paintEvent(e);
        if (IsWindow(m_hwnd)) {
            // The framework's client size is brought up to date before each PaintWindow, so its
            // drawing uses the widget's current size.
            SetClientSize(m_hwnd, width(), height());
            WidgetPainter painter(this);
            PaintWindow(m_hwnd, painter);
        }
    }

private:
    HWND m_hwnd;
};

void Tag(QWidget* w, HWND hwnd)
{
    // Two-way link: the widget carries the HWND as an integer property and the window keeps the
    // widget as its peer.
    w->setProperty(kHwndProperty, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(hwnd)));
    hwnd->peer = w;
}

void SyncEditText(QPlainTextEdit* edit, HWND h)
{
    QString want = ToQtText(h->text);
    // Setting the text resets the cursor and scroll, so it is done only when the text differs;
    // blocking signals stops textChanged from sending it back through UserSetText.
    if (edit->toPlainText() != want) {
        QSignalBlocker block(edit);
        edit->setPlainText(want);
    }
}

void SyncEditCursor(QPlainTextEdit* edit, HWND h, int anchor, int position)
{
    QSignalBlocker block(edit);
    QTextCursor c = edit->textCursor();
    // The anchor is placed first and the position moved with KeepAnchor, so anchor..position
    // becomes the selection; both are framework offsets converted to Qt's.
    c.setPosition(ToQtOffset(h->text, anchor));
    c.setPosition(ToQtOffset(h->text, position), QTextCursor::KeepAnchor);
    edit->setTextCursor(c);
}

// A combo box that tells its dialog when its list is about to drop down
// (CBN_DROPDOWN), so that the dialog can fill it anew before it shows.
class DropDownCombo : public QComboBox {
public:
    DropDownCombo(HWND h, QWidget* parent) : QComboBox(parent), m_h(h) {}
    void showPopup() override
    {
        if (IsWindow(m_h))
            UserDropDown(m_h);
        QComboBox::showPopup();
    }

private:
    HWND m_h;
};

QWidget* MakeControl(HWND h, QWidget* parent)
{
    const ControlTemplate& t = *h->controlTemplate;
    switch (h->kind) {
    case Kind::PushButton: {
        auto* b = new QPushButton(Q(h->text), parent);
        b->setAutoDefault(false); // Enter is the dialog's, as with no default push button
        QObject::connect(b, &QPushButton::clicked, [h] { UserClick(h); });
        return b;
    }
    case Kind::ComboBox: {
        auto* c = new DropDownCombo(h, parent);
        // The low two style bits give the combo's type; only CBS_DROPDOWN gets an editable box.
        bool editable = (t.style & 0x3) == CBS_DROPDOWN;
        c->setEditable(editable);
        // Typed text is never added to the list: the items are the framework's.
        c->setInsertPolicy(QComboBox::NoInsert);
        // activated fires only on the user's choice, so StateChanged's own setCurrentIndex does
        // not come back here.
        QObject::connect(c, qOverload<int>(&QComboBox::activated), [h](int index) {
            if (IsWindow(h))
                UserSelect(h, index);
        });
        if (editable)
            QObject::connect(c->lineEdit(), &QLineEdit::textEdited, [h](const QString& text) {
                if (IsWindow(h))
                    UserSetText(h, text.toStdString());
            });
        return c;
    }
    case Kind::Edit: {
        if (t.style & ES_MULTILINE) {
            auto* e = new QPlainTextEdit(parent);
            e->setLineWrapMode(QPlainTextEdit::NoWrap);
            e->setVerticalScrollBarPolicy((t.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
            e->setHorizontalScrollBarPolicy((t.style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
            e->setReadOnly(t.style & ES_READONLY);
            e->setTabChangesFocus(true);
            // textChanged also fires for programmatic changes; SyncEditText blocks signals around
            // its own.
            QObject::connect(e, &QPlainTextEdit::textChanged, [h, e] {
                if (!IsWindow(h))
                    return;
                // The caret is worked out from the new text before UserSetText and stored after
                // it: with Qt text "a\nb" and the cursor at 2, the framework text is "a\r\nb" and
                // the caret 3.
                int caret = FromQtOffset(FromQtText(e->toPlainText()), e->textCursor().position());
                UserSetText(h, FromQtText(e->toPlainText()));
                h->selStart = h->selEnd = caret;
            });
            return e;
        }
        auto* e = new QLineEdit(parent);
        e->setAlignment((t.style & ES_RIGHT) ? Qt::AlignRight : Qt::AlignLeft);
        e->setFrame(t.style & WS_BORDER);
        e->setReadOnly(t.style & ES_READONLY);
        QObject::connect(e, &QLineEdit::textEdited, [h, e](const QString& text) {
            if (!IsWindow(h))
                return;
            UserSetText(h, text.toStdString());
            // The caret is a byte offset in the UTF-8 text: a cursor after "é" gives 2.
            h->selStart = h->selEnd = (int)e->text().left(e->cursorPosition()).toStdString().size();
        });
        return e;
    }
    case Kind::Static: {
        auto* l = new QLabel(Q(h->text), parent);
        // Plain text, so markup-like text is shown literally.
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    }
    case Kind::Icon: {
        auto* l = new QLabel(parent);
        l->setAlignment(Qt::AlignCenter);
        if (h->icon)
            l->setPixmap(QPixmap::fromImage(IconImage(*h->icon)));
        return l;
    }
    case Kind::Progress: {
        auto* p = new QProgressBar(parent);
        p->setTextVisible(false);
        // Range and position start as the window's; later changes arrive through StateChanged.
        p->setRange(h->rangeLow, h->rangeHigh);
        p->setValue(h->pos);
        return p;
    }
    case Kind::Dialog: break;
    }
    // Kind::Dialog and any kind not handled above get an empty QWidget.
    return new QWidget(parent);
}

// A combo box's template height includes its drop-down list; the closed box
// is as high as the desktop draws it.
QRect PlaceControl(HWND h, QWidget* w, BaseUnits base)
{
    const ControlTemplate& t = *h->controlTemplate;
    QRect r = DialogUnitsToPixels(t.x, t.y, t.cx, t.cy, base);
    if (h->kind == Kind::ComboBox)
        r.setHeight(w->sizeHint().height());
    return r;
}

} // namespace

// ---------------------------------------------------------------- lookups

QWidget* QtDesktop::WidgetFor(HWND hwnd) { return IsWindow(hwnd) ? static_cast<QWidget*>(hwnd->peer) : nullptr; }

HWND QtDesktop::WindowFor(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    QVariant v = widget->property(kHwndProperty);
    if (!v.isValid())
        return nullptr;
    HWND h = reinterpret_cast<HWND>(v.value<quintptr>());
    // IsWindow rejects an HWND whose window is gone, so a stale property yields nullptr.
    return IsWindow(h) ? h : nullptr;
}

// ---------------------------------------------------------------- life of a dialog

QtDesktop::QtDesktop()
{
    // Marks the constructing thread as the framework's UI thread.
    SetUiThread();
    // The tool keeps no settings: Qt's own (the file dialog's last folder,
    // history and view) go nowhere. A folder below /dev/null can hold no
    // file, so they are neither read nor written.
    for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
        QSettings::setPath(QSettings::NativeFormat, scope, QStringLiteral("/dev/null"));
}

QtDesktop::~QtDesktop() = default;

void QtDesktop::DialogCreated(HWND dialog)
{
    const DialogTemplate& tpl = *dialog->dialogTemplate;
    // CustomizeWindowHint drops the default decorations, so only the hints added below appear.
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if (tpl.style & WS_CAPTION)
        flags |= Qt::WindowTitleHint;
    if (tpl.style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    // Only the boxes the template asks for: the tool's dialogs have none.
    if (tpl.style & WS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    if (tpl.style & WS_MAXIMIZEBOX)
        flags |= Qt::WindowMaximizeButtonHint;

    // nullptr when the dialog has no parent or the parent has no widget, which makes a top-level
    // window.
    QWidget* owner = WidgetFor(dialog->parent);
    auto* w = new DialogWidget(dialog, owner, flags);
    Tag(w, dialog);
    QFont font = TemplateFont(tpl);
    w->setFont(font);
    BaseUnits base = BaseUnitsOf(font);
    w->setWindowTitle(Q(dialog->text));
    // The dialog's size is fixed at its template size in pixels.
    w->setFixedSize(DialogSize(tpl, base));

    QWidget* previous = nullptr;
    // Controls are built in the order of dialog->children, which also sets the tab order below.
    for (const auto& child : dialog->children) {
        QWidget* c = MakeControl(child.get(), w);
        Tag(c, child.get());
        c->setFont(font);
        c->setGeometry(PlaceControl(child.get(), c, base));
        c->setVisible(child->visible);
        c->setEnabled(child->enabled);
        // Only WS_TABSTOP controls take focus; the others get none, by keyboard or mouse.
        c->setFocusPolicy((child->style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
        c->installEventFilter(w);
        if (auto* combo = qobject_cast<QComboBox*>(c); combo && combo->lineEdit())
            combo->lineEdit()->installEventFilter(w);
        // Tab stops are chained pairwise in child order: previous is the last tab stop placed.
        if (previous && (child->style & WS_TABSTOP))
            QWidget::setTabOrder(previous, c);
        if (child->style & WS_TABSTOP)
            previous = c;
    }
}

void QtDesktop::DialogShown(HWND dialog)
{
    QWidget* w = WidgetFor(dialog);
    if (!w)
        return;
    // A dialog with a parent blocks the whole application while shown; a top-level one blocks
    // nothing.
    w->setWindowModality(dialog->parent ? Qt::ApplicationModal : Qt::NonModal);
    w->show();
    // Focus goes to the first tab stop, as OnInitDialog returning TRUE asks.
    for (const auto& child : dialog->children)
        if ((child->style & WS_TABSTOP) && child->visible && child->enabled) {
            // Every child got a peer in DialogCreated, so the cast finds its widget.
            static_cast<QWidget*>(child->peer)->setFocus(Qt::OtherFocusReason);
            break;
        }
}

void QtDesktop::DialogDestroying(HWND dialog)
{
    auto* w = static_cast<QWidget*>(dialog->peer);
    if (!w)
        return;
    // Signals are blocked first so the controls' lambdas cannot reach the framework while it tears
    // the dialog down.
    for (auto& child : dialog->children) {
        if (auto* c = static_cast<QWidget*>(child->peer))
            c->blockSignals(true);
        child->peer = nullptr;
    }
    dialog->peer = nullptr;
    // Clearing peers and the property makes WidgetFor and WindowFor return nullptr from now on.
    w->setProperty(kHwndProperty, QVariant());
    w->hide();
    // Deleted later rather than now: this may run inside one of the widget's own handlers, such as
    // a click that ended the dialog.
    w->deleteLater();
}

// ---------------------------------------------------------------- state

void QtDesktop::StateChanged(HWND h, Change what)
{
    // Ended needs no widget, so it is handled before the widget check.
    auto* w = static_cast<QWidget*>(IsWindow(h) ? h->peer : nullptr);
    if (what == Change::Ended) {
        // Quitting makes RunModalLoop's exec return; a dialog with no registered loop has nothing
        // to quit.
        if (auto it = m_loops.find(h); it != m_loops.end())
            it->second->quit();
        return;
    }
    if (!w)
        return;
    switch (what) {
    case Change::Visible: w->setVisible(h->visible); return;
    case Change::Enabled: w->setEnabled(h->enabled); return;
    // UpdateWindow paints now, not when the event loop next runs: the UI
    // thread may be about to wait (the erase pause of an update).
    case Change::Repaint: w->repaint(); return;
    // The big icon is preferred; with neither, the window icon is cleared.
    case Change::Icon: w->setWindowIcon(IconOf(h->bigIcon ? h->bigIcon : h->smallIcon)); return;
    case Change::Iconic:
        // Only a real difference is applied, so a change that came from the widget through
        // changeEvent is not pushed back to it.
        if (h->iconic != w->isMinimized())
            h->iconic ? w->showMinimized() : w->showNormal();
        return;
    default: break;
    }
    // For a dialog only its title follows the framework; other changes stop here.
    if (h->IsDialog()) {
        if (what == Change::Text)
            w->setWindowTitle(Q(h->text));
        return;
    }
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        b->setText(Q(h->text));
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        // An icon control is also a QLabel but keeps its pixmap.
        if (h->kind == Kind::Static)
            l->setText(Q(h->text));
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // Blocks signals so the programmatic update does not come back as user input; items are
        // rebuilt only on Items, while selection and edit text are synced on every change.
        QSignalBlocker block(c);
        if (what == Change::Items) {
            c->clear();
            for (const auto& item : h->items)
                c->addItem(Q(item));
        }
        c->setCurrentIndex(h->curSel);
        if (c->isEditable() && c->currentText() != Q(h->text))
            c->setEditText(Q(h->text));
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
        if (what == Change::Text)
            SyncEditText(e, h);
        else if (what == Change::EditSelection)
            SyncEditCursor(e, h, h->selStart, h->selEnd);
        else if (what == Change::ScrollCaret) {
            // Scrolling to the caret also collapses the selection onto it.
            SyncEditCursor(e, h, h->scrolledToCaret, h->scrolledToCaret);
            e->ensureCursorVisible();
        }
    } else if (auto* le = qobject_cast<QLineEdit*>(w)) {
        // Compared first, as setText also moves the cursor to the end.
        if (le->text() != Q(h->text)) {
            QSignalBlocker block(le);
            le->setText(Q(h->text));
        }
    } else if (auto* p = qobject_cast<QProgressBar*>(w)) {
        // Ordered so a reversed range still works: low 100 and high 0 become 0..100.
        p->setRange(std::min(h->rangeLow, h->rangeHigh), std::max(h->rangeLow, h->rangeHigh));
        p->setValue(h->pos);
    }
}

// ---------------------------------------------------------------- modal loops and the queue

void QtDesktop::RunModalLoop(HWND dialog)
{
    // A dialog with no widget ends at once as cancelled.
    QWidget* w = WidgetFor(dialog);
    if (!w) {
        dialog->ended = true;
        dialog->result = IDCANCEL;
        return;
    }
    QEventLoop loop;
    // Registered before dispatching: an end requested during DispatchPending is seen by the ended
    // check and exec is skipped, while one during exec quits this loop through StateChanged.
    m_loops[dialog] = &loop;
    DispatchPending();
    if (IsWindow(dialog) && !dialog->ended)
        loop.exec(QEventLoop::DialogExec);
    // The entry points at a stack object, so it must go before the loop does.
    m_loops.erase(dialog);
}

void QtDesktop::Wake()
{
    // Calls made before the posted dispatch runs collapse into one; the posted call runs on
    // m_dispatcher's thread, the UI thread.
    if (m_wakePending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        &m_dispatcher,
        [this] {
            // Cleared before dispatching, so a Wake arriving during DispatchPending posts another
            // pass.
            m_wakePending = false;
            DispatchPending();
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------- boxes and file dialogs

int QtDesktop::ShowMessageBox(const BoxRequest& box)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Only the icon bits choose the icon; any value not listed gets none.
    switch (box.type & MB_ICONMASK) {
    case MB_ICONHAND: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONEXCLAMATION: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    }
    bool const yesNo = (box.type & MB_TYPEMASK) == MB_YESNO;
    QMessageBox mb(icon, Q(box.caption), ToQtText(box.text),
                   yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, WidgetFor(box.owner));
    mb.setTextFormat(Qt::PlainText);
    mb.setWindowModality(Qt::ApplicationModal);
    // Queued messages go on being dispatched by the box's own event loop (Wake).
    DispatchPending();
    int const pressed = mb.exec();
    // Boxes other than Yes/No report IDOK however they were closed.
    if (!yesNo)
        return IDOK;
    return pressed == QMessageBox::Yes ? IDYES : IDNO;
}

bool QtDesktop::ShowFileDialog(FileRequest& request)
{
    OPENFILENAME& ofn = *request.ofn;
    QFileDialog fd(WidgetFor(request.owner));
    fd.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    fd.setFileMode(QFileDialog::AnyFile);
    QStringList filters = QtNameFilters(ofn.lpstrFilter);
    if (!filters.isEmpty()) {
        fd.setNameFilters(filters);
        // nFilterIndex is 1-based; 0 or past the end selects the first filter, while 2 with three
        // filters selects filters[1].
        int index = ofn.nFilterIndex >= 1 && (int)ofn.nFilterIndex <= filters.size() ? (int)ofn.nFilterIndex - 1 : 0;
        fd.selectNameFilter(filters[index]);
    }
    // No initial folder: the current directory, not the folder a dialog
    // was last left in.
    fd.setDirectory(ofn.lpstrInitialDir.empty() ? QDir::currentPath() : Q(ofn.lpstrInitialDir));
    // The default extension is added when the user typed a name without one.
    if (!ofn.lpstrDefExt.empty())
        fd.setDefaultSuffix(Q(ofn.lpstrDefExt));
    if (!ofn.lpstrFile.empty())
        fd.selectFile(Q(ofn.lpstrFile));
    fd.setWindowModality(Qt::ApplicationModal);
    if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty())
        return false;
    ofn.lpstrFile = fd.selectedFiles().first().toStdString();
    // Back to 1-based; a selected filter not in the list gives 0.
    ofn.nFilterIndex = (DWORD)filters.indexOf(fd.selectedNameFilter()) + 1;
    return true;
}

} // namespace fw::qt
