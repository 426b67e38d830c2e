/*
 * Runs the framework's dialogs without a screen, for tests, with the test acting as the user. Open
 * dialogs are kept in opening order in m_open, and every query and user action goes to the top
 * one. Scripts registered with OnDialog drive modal dialogs, and expectations queued with
 * ExpectBox and ExpectFile answer message boxes and file dialogs in order. Every dialog, box and
 * file dialog is recorded, and anything unplanned, or planned and never shown, ends up in
 * Problems.
 */
#include "desktop/script/script_desktop.h"

#include "platform/deadline.h"

#include <algorithm>

namespace fw {
namespace {

// Records paint calls instead of drawing: erase passes are counted, icons kept with their
// positions.
class RecordingPainter : public Painter {
public:
    ScriptDesktop::PaintRecord record;
    void EraseIconBackground() override { ++record.erased; }
    void DrawIcon(int x, int y, HICON icon) override { record.icons.push_back({x, y, icon}); }
};

// An empty menu that outlives the call, since SystemMenu returns a reference.
const std::vector<MenuItem> kNoMenu;

} // namespace

ScriptDesktop::ScriptDesktop()
{
    // Installs itself as the current desktop and makes the constructing thread the UI thread.
    m_previous = &CurrentDesktop();
    SetCurrentDesktop(this);
    SetUiThread();
}

ScriptDesktop::~ScriptDesktop()
{
    // Whatever the test left open goes now, while this desktop is still in force.
    while (!m_open.empty()) {
        // The loop ends only when m_open empties, so for a dialog with an object, its
        // DestroyWindow has to reach DialogDestroying; one without is popped here.
        HWND top = m_open.back();
        if (top->object)
            top->object->DestroyWindow();
        else
            m_open.pop_back();
    }
    SetCurrentDesktop(nullptr);
}

UINT ScriptDesktop::TemplateOf(HWND w)
{
    // 0 for a window that is gone or has no dialog template.
    return IsWindow(w) && w->dialogTemplate ? w->dialogTemplate->id : 0;
}

// ---------------------------------------------------------------- dialogs

HWND ScriptDesktop::Open(CDialog& dlg) { return dlg.BeginModal(); }

INT_PTR ScriptDesktop::Finish(CDialog& dlg) { return dlg.FinishModal(); }

// The most recently created dialog still open.
HWND ScriptDesktop::Top() const { return m_open.empty() ? nullptr : m_open.back(); }

bool ScriptDesktop::Ended(HWND dialog) const
{
    HWND d = Dialog(dialog);
    return IsWindow(d) && d->ended;
}

int ScriptDesktop::Result(HWND dialog) const
{
    HWND d = Dialog(dialog);
    // -1 until the dialog has ended.
    return IsWindow(d) && d->ended ? d->result : -1;
}

void ScriptDesktop::OnDialog(UINT templateId, DialogScript script)
{
    // Scripts are kept in registration order; several for one template id serve its dialogs one
    // after another.
    m_dialogScripts.emplace_back(templateId, std::move(script));
}

void ScriptDesktop::DialogCreated(HWND dialog) { m_open.push_back(dialog); }

void ScriptDesktop::DialogDestroying(HWND dialog)
{
    m_open.erase(std::remove(m_open.begin(), m_open.end(), dialog), m_open.end());
}

void ScriptDesktop::RunModalLoop(HWND dialog)
{
    UINT id = TemplateOf(dialog);
    // The record goes in before the script runs, so m_dialogs lists dialogs in the order their
    // loops began, nested ones after their owners.
    DialogRecord rec{id, dialog->text, dialog->parent, false};
    auto it = std::find_if(m_dialogScripts.begin(), m_dialogScripts.end(), [id](auto& s) { return s.first == id; });
    if (it != m_dialogScripts.end()) {
        // The first script for the id is taken out, so each serves one dialog only.
        DialogScript script = std::move(it->second);
        m_dialogScripts.erase(it);
        rec.scripted = true;
        m_dialogs.push_back(rec);
        script(*this, dialog);
        // The script runs to completion first; a dialog it left open gets up to 10 seconds of real
        // time for queued work to end it.
        if (IsWindow(dialog) && !dialog->ended)
            PumpUntil([dialog] { return !IsWindow(dialog) || dialog->ended; }, std::chrono::seconds(10));
        if (IsWindow(dialog) && !dialog->ended) {
            m_problems.push_back("dialog " + std::to_string(id) + " was not ended by its script");
            // An unended dialog is escaped and, if that does not end it, forced below to IDCANCEL.
            UserEscape(dialog);
        }
    } else {
        m_dialogs.push_back(rec);
        m_problems.push_back("unexpected dialog " + std::to_string(id) + " \"" + dialog->text + "\"");
        UserEscape(dialog);
    }
    // Escape may still leave it open; ending it here means RunModalLoop never returns with the
    // dialog still running.
    if (IsWindow(dialog) && !dialog->ended) {
        dialog->ended = true;
        dialog->result = IDCANCEL;
    }
}

// ---------------------------------------------------------------- state

HWND ScriptDesktop::Control(int id) const { return FindControl(Top(), id); }

std::string ScriptDesktop::Text(int id) const
{
    HWND c = Control(id);
    // Each query reads the control with this id on the top dialog; a missing control gives an
    // empty or default value (-1 for selection and caret).
    return c ? c->text : std::string();
}

bool ScriptDesktop::Visible(int id) const
{
    HWND c = Control(id);
    return c && c->visible;
}

bool ScriptDesktop::Enabled(int id) const
{
    HWND c = Control(id);
    return c && c->enabled;
}

std::vector<std::string> ScriptDesktop::Items(int id) const
{
    HWND c = Control(id);
    return c ? c->items : std::vector<std::string>{};
}

int ScriptDesktop::Selection(int id) const
{
    HWND c = Control(id);
    return c ? c->curSel : -1;
}

std::pair<int, int> ScriptDesktop::Range(int id) const
{
    HWND c = Control(id);
    return c ? std::pair{c->rangeLow, c->rangeHigh} : std::pair{0, 0};
}

int ScriptDesktop::Position(int id) const
{
    HWND c = Control(id);
    return c ? c->pos : 0;
}

std::pair<int, int> ScriptDesktop::EditSelection(int id) const
{
    HWND c = Control(id);
    return c ? std::pair{c->selStart, c->selEnd} : std::pair{0, 0};
}

int ScriptDesktop::ScrolledToCaret(int id) const
{
    HWND c = Control(id);
    return c ? c->scrolledToCaret : -1;
}

std::string ScriptDesktop::Caption() const
{
    HWND d = Top();
    return d ? d->text : std::string();
}

const std::vector<MenuItem>& ScriptDesktop::SystemMenu() const
{
    HWND d = Top();
    return d ? d->systemMenu : kNoMenu;
}

// ---------------------------------------------------------------- the user

bool ScriptDesktop::Click(int id) { return UserClick(Control(id)); }
bool ScriptDesktop::SelectComboItem(int id, int index) { return UserSelect(Control(id), index); }
bool ScriptDesktop::SetText(int id, const std::string& text) { return UserSetText(Control(id), text); }
bool ScriptDesktop::Type(int id, const std::string& text) { return UserType(Control(id), text); }
// focusId 0 means Enter with no focused control.
void ScriptDesktop::Enter(int focusId) { UserEnter(Top(), focusId ? Control(focusId) : nullptr); }
void ScriptDesktop::Escape() { UserEscape(Top()); }
void ScriptDesktop::Close() { UserClose(Top()); }
void ScriptDesktop::SysCommand(UINT command) { UserSysCommand(Top(), command); }

void ScriptDesktop::Minimise(int clientWidth, int clientHeight)
{
    // The iconic state is set before the client size, both on the top dialog.
    SetIconic(Top(), true);
    SetClientSize(Top(), clientWidth, clientHeight);
}

ScriptDesktop::PaintRecord ScriptDesktop::Paint()
{
    RecordingPainter painter;
    // Painting happens only when asked for, on the top dialog.
    PaintWindow(Top(), painter);
    return painter.record;
}

// ---------------------------------------------------------------- boxes

void ScriptDesktop::ExpectBox(const std::string& text, int answer) { m_boxExpect.push_back({text, nullptr, answer}); }

void ScriptDesktop::ExpectBox(const std::string& text, std::function<void()> whileOpen, int answer)
{
    m_boxExpect.push_back({text, std::move(whileOpen), answer});
}

int ScriptDesktop::ShowMessageBox(const BoxRequest& box)
{
    // The owner is also recorded by template id; an unexpected box answers IDOK.
    BoxRecord rec{box.text, box.caption, box.type, box.owner, TemplateOf(box.owner), box.fromOtherThread, false, IDOK};
    std::function<void()> whileOpen;
    if (!m_boxExpect.empty()) {
        // Expectations are used first in, first out, one per box.
        BoxExpectation e = std::move(m_boxExpect.front());
        m_boxExpect.pop_front();
        rec.expected = true;
        rec.answer = e.answer;
        whileOpen = std::move(e.whileOpen);
        // An empty expected text matches any box.
        if (!e.text.empty() && e.text != box.text)
            m_problems.push_back("box \"" + box.text + "\" where \"" + e.text + "\" was expected");
    } else {
        m_problems.push_back("unexpected box \"" + box.text + "\"");
    }
    // Kept by index, not reference: boxes shown by the pump or whileOpen grow m_boxes and can move
    // its elements.
    std::size_t index = m_boxes.size();
    m_boxes.push_back(rec);
    // A box's modal loop goes on dispatching what is queued, as on Windows.
    Pump();
    if (whileOpen)
        whileOpen();
    // Read back after the pump and whileOpen, so a change they make to this record is the answer
    // returned.
    return m_boxes[index].answer;
}

// ---------------------------------------------------------------- file dialogs

void ScriptDesktop::ExpectFile(const std::string& path) { m_fileExpect.push_back({true, path}); }
void ScriptDesktop::ExpectFileCancel() { m_fileExpect.push_back({false, {}}); }

bool ScriptDesktop::ShowFileDialog(FileRequest& request)
{
    OPENFILENAME& ofn = *request.ofn;
    FileRecord rec;
    rec.owner = request.owner;
    rec.ownerTemplate = TemplateOf(request.owner);
    rec.open = request.open;
    rec.filter = ofn.lpstrFilter;
    rec.defExt = ofn.lpstrDefExt;
    rec.initialFile = ofn.lpstrFile;
    rec.initialDir = ofn.lpstrInitialDir;
    rec.flags = ofn.Flags;
    rec.filterIndex = ofn.nFilterIndex;
    // As with boxes, expectations are consumed in order; the request's fields are recorded either
    // way.
    if (!m_fileExpect.empty()) {
        FileExpectation e = m_fileExpect.front();
        m_fileExpect.pop_front();
        rec.expected = true;
        rec.chosen = e.choose;
        rec.path = e.path;
    } else {
        m_problems.push_back("unexpected file dialog (filter \"" + rec.filter + "\")");
    }
    m_files.push_back(rec);
    // Queued work is dispatched while the dialog counts as open, before the chosen path is written
    // back.
    Pump();
    if (rec.chosen)
        ofn.lpstrFile = rec.path;
    return rec.chosen;
}

// ---------------------------------------------------------------- the queue

int ScriptDesktop::Pump() { return DispatchPending(); }

bool ScriptDesktop::PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    // Real time: a test's virtual clock does not move while the queue waits.
    plat::Deadline const deadline(timeout, plat::MonotonicClock());
    for (;;) {
        // Dispatching and testing come before the deadline check, so even a zero timeout gets one
        // full pass.
        DispatchPending();
        if (pred())
            return true;
        if (deadline.Expired())
            return false;
        WaitForQueued(std::chrono::milliseconds(deadline.NextWaitMs(20)));
    }
}

std::vector<std::string> ScriptDesktop::Problems() const
{
    // Leftover expectations and unused scripts are reported along with the recorded problems;
    // nothing is cleared.
    std::vector<std::string> all = m_problems;
    for (const auto& e : m_boxExpect)
        all.push_back("expected box \"" + e.text + "\" was not shown");
    for (const auto& e : m_fileExpect)
        all.push_back(e.choose ? "expected file dialog (" + e.path + ") was not shown" : "expected file dialog (cancel) was not shown");
    for (const auto& s : m_dialogScripts)
        all.push_back("expected dialog " + std::to_string(s.first) + " was not shown");
    return all;
}

} // namespace fw
