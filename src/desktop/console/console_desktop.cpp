/*
 * Implements the desktop as a terminal session: dialogs live in memory, and their visible effects
 * are turned into printed lines, a redrawn progress bar on the error stream, or calls to
 * ConsoleEvents. StateChanged is the entry point for control changes. Multi-line edits go through
 * a per-window LogFollower to LogLine. Progress controls go through ProgressChanged to DrawBar,
 * PrintProgressLine and ReportProgress. All text for the first stream passes through Out, which
 * erases the bar line before writing and redraws it afterwards, using m_barOnScreen. Modal
 * dialogs, message boxes and file dialogs are answered from registered handlers and
 * ConsoleOptions, and each one pumps the queue before returning.
 */
#include "desktop/console/console_desktop.h"

#include "platform/deadline.h"

#include <algorithm>
#include <filesystem>

namespace fw {
namespace {

// How often a busy progress bar is redrawn at most.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Polling step of the loops that wait for the queue, Enter or an interrupt.
constexpr auto kPollStep = std::chrono::milliseconds(20);

// Only a live edit control with the multi-line style counts as a log; single-line edits are never
// followed.
bool IsLog(HWND w) { return IsWindow(w) && w->kind == Kind::Edit && (w->style & ES_MULTILINE); }

// Gives 0 for a destroyed window or one without a template, and 0 is then looked up in m_handlers
// like any other id.
UINT TemplateOf(HWND w) { return IsWindow(w) && w->dialogTemplate ? w->dialogTemplate->id : 0; }

// A box's text with its line breaks as the terminal writes them.
std::string Lines(const std::string& text)
{
    // Turns CR LF and a lone CR into LF and leaves a lone LF as it is: "a\r\nb\rc" becomes
    // "a\nb\nc".
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string FileDialogAnswer(const std::string& name)
{
    std::error_code ec;
    // This overload of absolute reports failure through ec instead of throwing; on failure the
    // name is returned unchanged.
    std::filesystem::path const full = std::filesystem::absolute(name, ec);
    return ec ? name : full.string();
}

ConsoleDesktop::ConsoleDesktop(std::ostream& out, std::ostream& err, ConsoleOptions options)
    : m_out(out), m_err(err), m_options(std::move(options))
{
    // Installs this object as the current desktop and makes the constructing thread the UI thread.
    m_previous = &CurrentDesktop();
    SetCurrentDesktop(this);
    SetUiThread();
}

ConsoleDesktop::~ConsoleDesktop()
{
    // Flushes while still current, so unprinted log tails and an open bar line reach the streams.
    Flush();
    SetCurrentDesktop(nullptr);
}

// A second registration for the same template replaces the first.
void ConsoleDesktop::OnDialog(UINT templateId, DialogHandler handler) { m_handlers[templateId] = std::move(handler); }

// ---------------------------------------------------------------- the queue

int ConsoleDesktop::Pump() { return DispatchPending(); }

bool ConsoleDesktop::PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    // milliseconds::max() is past any clock's end: the deadline never expires.
    plat::Deadline const deadline(timeout, plat::MonotonicClock());
    // Dispatches before testing pred, so a condition met by messages already queued is seen
    // without waiting. pred is tested before the interrupt flag, so a met condition still returns
    // true.
    for (;;) {
        DispatchPending();
        if (pred())
            return true;
        if (Interrupted())
            return false;
        if (deadline.Expired())
            return false;
        WaitForQueued(kPollStep);
    }
}

// An atomic store, so any thread may call this.
void ConsoleDesktop::Interrupt() { m_interrupted = true; }

// ---------------------------------------------------------------- dialogs

void ConsoleDesktop::DialogCreated(HWND dialog) {}

void ConsoleDesktop::DialogDestroying(HWND dialog)
{
    // For each child being destroyed, prints a log's unterminated last line and ends a bar's line,
    // then drops its state so no entry outlives the window.
    for (const auto& c : dialog->children) {
        HWND const w = c.get();
        if (auto it = m_logs.find(w); it != m_logs.end()) {
            for (const auto& line : it->second.Finish())
                LogLine(line);
            m_logs.erase(it);
        }
        if (m_bars.count(w)) {
            EndBar(w);
            m_bars.erase(w);
        }
    }
}

void ConsoleDesktop::RunModalLoop(HWND dialog)
{
    auto it = m_handlers.find(TemplateOf(dialog));
    if (it != m_handlers.end()) {
        // Copied because the handler may call OnDialog, and assigning to the same key would
        // replace the function object while it is running.
        DialogHandler handler = it->second; // the handler may register others
        handler(*this, dialog);
    }
    // No one at the console can act on a dialog its handler left open.
    if (IsWindow(dialog) && !dialog->ended) {
        Pump();
        if (IsWindow(dialog) && !dialog->ended)
            UserEscape(dialog);
    }
    // As a last resort the dialog is marked ended with IDCANCEL, so the modal loop always returns.
    if (IsWindow(dialog) && !dialog->ended) {
        dialog->ended = true;
        dialog->result = IDCANCEL;
    }
}

// ---------------------------------------------------------------- state

void ConsoleDesktop::StateChanged(HWND window, Change what)
{
    if (!IsWindow(window))
        return;
    if (window->kind == Kind::Progress) {
        ProgressChanged(window, what);
        return;
    }
    if (what == Change::Text && IsLog(window))
        LogChanged(window);
}

void ConsoleDesktop::LogChanged(HWND edit)
{
    // operator[] creates the follower on the first change. Its history is then empty, so every
    // complete line of the first text prints.
    for (const auto& line : m_logs[edit].Update(edit->text))
        LogLine(line);
}

// ---------------------------------------------------------------- progress bar

void ConsoleDesktop::ProgressChanged(HWND bar, Change what)
{
    // Creates a default, invisible Bar for a control seen for the first time.
    Bar& b = m_bars[bar];
    auto const now = std::chrono::steady_clock::now();
    if (what == Change::Visible) {
        if (bar->visible && !b.visible) {
            // Showing the control again resets everything, including times, text and the finished
            // flag.
            b = Bar{};
            b.visible = true;
            b.start = b.lastMove = now;
            b.firstPos = bar->pos;
        } else if (!bar->visible && b.visible) {
            EndBar(bar);
            b.visible = false;
        }
        return;
    }
    if (what == Change::Range) {
        // A new transfer in the same bar (the decoder's second batch): the
        // last one's line stays on the screen under its own label.
        if (b.shown)
            EndBar(bar);
        // Each range change starts a new transfer for Label. A bar that is only shown, without its
        // range being set, stays at transfer 0, which also maps to the first label.
        ++m_transfers;
        b.shown = false;
        b.start = b.lastMove = b.lastLine = now;
        b.firstPos = bar->pos;
        // -1 lets the first position report print a line even for tenth 0.
        b.lastTenth = -1;
        b.finished = false;
        b.moving = false;
        return;
    }
    if (what == Change::Position && b.visible && !b.finished) {
        // The rate counts from the first report that shows bytes moving, so
        // the wait for the device before the first block is not part of it
        // (a sender may report nothing between its start and that block), and
        // up to the last report that moved, not over the device's report after.
        if (!b.moving && bar->pos != b.firstPos) {
            // Example: firstPos 0, reports of 0, 0, then 4096: moving becomes true, and both the
            // rate origin and the start time move to 4096. A drop below firstPos only rebases
            // firstPos, and moving stays false.
            b.moving = bar->pos > b.firstPos;
            b.firstPos = bar->pos;
            b.start = now;
        }
        b.lastMove = now;
        // The final draw is forced so the complete state is shown regardless of the redraw
        // interval.
        bool const full = bar->pos >= bar->rangeHigh;
        DrawBar(bar, full);
        PrintProgressLine(bar);
        ReportProgress(bar);
        // A complete transfer's bar stays as a line of its own above what the
        // device reports after it.
        if (full) {
            EndBar(bar);
            // Further position reports are ignored until the range is set again or the control is
            // shown again.
            b.finished = true;
        }
    }
}

const std::string& ConsoleDesktop::Label() const
{
    // Static so that a reference can be returned when there are no labels.
    static const std::string none;
    const auto& labels = m_options.transferLabels;
    if (labels.empty())
        return none;
    // With labels {"A","B"}: m_transfers 0 or 1 gives "A", and 3 gives i=2, clamped to "B".
    std::size_t const i = m_transfers > 0 ? static_cast<std::size_t>(m_transfers - 1) : 0;
    return labels[std::min(i, labels.size() - 1)];
}

std::string ConsoleDesktop::BarText(HWND bar, bool withBar)
{
    Bar& b = m_bars[bar];
    // Measured to the last report that moved rather than to now, so idle time after it does not
    // lower the rate.
    double const seconds = std::chrono::duration<double>(b.lastMove - b.start).count();
    std::string text = ProgressText(bar->pos, bar->rangeLow, bar->rangeHigh, b.firstPos, seconds, withBar ? 30 : 0);
    if (Label().empty())
        return text;
    return Label() + (withBar ? " " : ": ") + text;
}

void ConsoleDesktop::ReportProgress(HWND bar)
{
    if (!m_options.events)
        return;
    Bar& b = m_bars[bar];
    auto const now = std::chrono::steady_clock::now();
    bool const end = bar->pos >= bar->rangeHigh;
    // Reports are throttled to one per kRedrawInterval, except the end, which is always reported.
    if (!end && now - b.lastEvent < kRedrawInterval)
        return;
    b.lastEvent = now;
    m_options.events->Progress(bar->pos, bar->rangeLow, bar->rangeHigh);
}

void ConsoleDesktop::DrawBar(HWND bar, bool force)
{
    if (!m_options.progressBar)
        return;
    Bar& b = m_bars[bar];
    auto const now = std::chrono::steady_clock::now();
    // The first draw of a visible period always happens; later unforced redraws are limited to one
    // per kRedrawInterval.
    if (!force && b.shown && now - b.lastDraw < kRedrawInterval)
        return;
    b.lastText = BarText(bar, true);
    b.lastDraw = now;
    b.shown = true;
    // CR returns to the start of the line and ESC [ K erases what is left of a longer old text.
    // With no newline, the next draw overwrites this one.
    m_err << "\r" << b.lastText << "\033[K" << std::flush;
    m_barOnScreen = bar;
}

void ConsoleDesktop::PrintProgressLine(HWND bar)
{
    if (!m_options.progressLines)
        return;
    Bar& b = m_bars[bar];
    auto const now = std::chrono::steady_clock::now();
    long long const span = bar->rangeHigh - bar->rangeLow;
    // Example: range 0..1000 with pos 250 gives done 250 and tenth 2. Positions outside the range
    // are clamped, and an empty range counts as tenth 10.
    long long const done = std::clamp(static_cast<long long>(bar->pos) - bar->rangeLow, 0LL, std::max(span, 0LL));
    int const tenth = span > 0 ? static_cast<int>(done * 10 / span) : 10;
    // A line is printed when the tenth advances, or when progressEvery has passed without one.
    if (tenth <= b.lastTenth && now - b.lastLine < m_options.progressEvery)
        return;
    b.lastTenth = tenth;
    b.lastLine = now;
    m_err << BarText(bar, false) << "\n" << std::flush;
}

void ConsoleDesktop::EndBar(HWND bar)
{
    Bar& b = m_bars[bar];
    if (!m_options.progressBar || !b.shown)
        return;
    // The final state, drawn whatever the time since the last redraw.
    if (IsWindow(bar) && b.visible)
        b.lastText = BarText(bar, true);
    // The newline fixes the line in place, so later output starts below it.
    m_err << "\r" << b.lastText << "\033[K\n" << std::flush;
    b.shown = false;
    if (m_barOnScreen == bar)
        m_barOnScreen = nullptr;
}

void ConsoleDesktop::ClearBar()
{
    if (m_barOnScreen)
        m_err << "\r\033[K" << std::flush;
}

void ConsoleDesktop::RestoreBar()
{
    if (!m_barOnScreen)
        return;
    auto it = m_bars.find(m_barOnScreen);
    if (it != m_bars.end() && it->second.shown)
        m_err << "\r" << it->second.lastText << "\033[K" << std::flush;
}

void ConsoleDesktop::Out(const std::string& text)
{
    std::string shown = text;
    for (const auto& [from, to] : m_options.aliases)
        for (std::size_t at = 0; !from.empty() && (at = shown.find(from, at)) != std::string::npos; at += to.size())
            shown.replace(at, from.size(), to);
    ClearBar();
    m_out << shown << std::flush;
    RestoreBar();
    // Only complete lines are recorded; text after the last newline is not added to m_printed.
    for (std::size_t start = 0, nl; (nl = shown.find('\n', start)) != std::string::npos; start = nl + 1)
        m_printed.push_back(shown.substr(start, nl - start));
}

void ConsoleDesktop::PrintLine(const std::string& text)
{
    if (!m_options.events)
        return Out(text + "\n");
    m_printed.push_back(text);
    m_options.events->Line(text);
}

void ConsoleDesktop::LogLine(const std::string& line)
{
    if (!m_options.events)
        return Out(line + "\n");
    m_printed.push_back(line);
    m_options.events->LogLine(line);
}

void ConsoleDesktop::Flush()
{
    for (auto& [w, follower] : m_logs)
        for (const auto& line : follower.Finish())
            LogLine(line);
    for (auto& [w, b] : m_bars)
        if (b.shown)
            EndBar(w);
}

// ---------------------------------------------------------------- boxes and files

int ConsoleDesktop::ShowMessageBox(const BoxRequest& box)
{
    // Every box is recorded, whether or not it prompts.
    m_boxes.push_back({box.caption, box.text, box.fromOtherThread});
    if (m_options.events) {
        m_printed.push_back(box.caption + ": " + box.text);
        m_options.events->Box(box.caption, box.text);
    } else
        Out(box.caption + ": " + Lines(box.text) + "\n");
    bool const prompt = std::find(m_options.promptCaptions.begin(), m_options.promptCaptions.end(), box.caption) !=
                        m_options.promptCaptions.end();
    if (prompt && m_options.waitForEnter && !Interrupted()) {
        ClearBar();
        m_err << "Press Enter to go on (Ctrl-C stops)... " << std::flush;
        // The box's loop goes on dispatching what is queued while it waits.
        int answer = 0;
        // Keeps dispatching between polls. 0 means nothing yet, 1 means Enter, and a negative
        // value means the input ended.
        while (answer == 0 && !Interrupted()) {
            Pump();
            answer = m_options.waitForEnter(kPollStep);
        }
        if (answer != 1)
            m_err << "\n" << std::flush;
        // Input that ended stops the run the same way Ctrl-C does.
        if (answer < 0)
            Interrupt();
    }
    // A box's modal loop goes on dispatching posted messages, as on Windows.
    Pump();
    if ((box.type & MB_TYPEMASK) != MB_YESNO)
        return IDOK;
    // Yes only when it is configured and the run was not interrupted.
    bool const yes = m_options.answerYes && !Interrupted();
    if (!m_options.events)
        Out(std::string(yes ? "Yes" : "No") + "\n");
    return yes ? IDYES : IDNO;
}

bool ConsoleDesktop::ShowFileDialog(FileRequest& request)
{
    OPENFILENAME& ofn = *request.ofn;
    // Captures the dialog's filter, extension and initial file before the answer overwrites
    // lpstrFile.
    FileRecord rec{ofn.lpstrFilter, ofn.lpstrDefExt, ofn.lpstrFile, false, {}};
    if (!m_options.file.empty() && !Interrupted()) {
        rec.chosen = true;
        rec.path = FileDialogAnswer(m_options.file);
        ofn.lpstrFile = rec.path;
    }
    // Recorded after answering, so the record holds both chosen and path.
    m_files.push_back(rec);
    Pump();
    return rec.chosen;
}

} // namespace fw
