// The console desktop: dialogs live in memory and a terminal shows what they
// do. Every new line of a log (a multi-line edit) is printed once, as it
// appears; every message box is printed as "CAPTION: TEXT" and answered OK;
// file dialogs are answered with one path given in advance; a progress bar
// is drawn on a second stream while a progress control is visible. Modal
// dialogs are driven by handlers registered per template, and the modal loop
// goes on dispatching posted messages, as on every desktop.
//
//   fw::ConsoleDesktop desk(std::cout, std::cerr, options);
//   desk.OnDialog(IDD_TARVEL_DIALOG, [&](fw::ConsoleDesktop& d, HWND dlg) { ...act, then EndDialog... });
//   app.InitInstance();          // or dlg.DoModal() on this thread
//
// The thread that constructs it becomes the UI thread; every member except
// Interrupt and Wake runs there.
#pragma once

#include "desktop/console/log_follower.h"
#include "desktop/console/progress_text.h"
#include "framework/desktop.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace fw {

// What the console shows, as events, for a program that reports them in a
// form of its own (tarvel-cli --json). Called on the UI thread.
class ConsoleEvents {
public:
    virtual ~ConsoleEvents() = default;
    // A new line of a log, without its line end.
    virtual void LogLine(const std::string& text) = 0;
    // A message box as it is shown (its text as the dialog gave it).
    virtual void Box(const std::string& caption, const std::string& text) = 0;
    // A progress bar's position in its range: at most every 100 ms while it
    // moves, and always when it reaches its end.
    virtual void Progress(long long pos, long long low, long long high) = 0;
    // A line of the program's own (PrintLine).
    virtual void Line(const std::string& text) = 0;
};

struct ConsoleOptions {
    // Draw the progress bar on the second stream (a terminal).
    bool progressBar = false;
    // Boxes with one of these captions ask the user to do something before
    // going on. When waitForEnter is set they wait for it: it waits up to the
    // time given and returns 1 for Enter, 0 for nothing yet, -1 when the input
    // ended (which stops the run like an interrupt). Without it they are
    // answered at once.
    std::vector<std::string> promptCaptions;
    std::function<int(std::chrono::milliseconds)> waitForEnter;
    // When set, log lines, boxes and the program's own lines go here instead
    // of the first stream, and so does the progress (besides the bar).
    ConsoleEvents* events = nullptr;
    // The answer to a Yes/No box: Yes only when this is set.
    bool answerYes = false;
    // Answers every file dialog with exactly this path (made absolute; a name
    // typed at a shell gets no default extension); empty: file dialogs are
    // cancelled.
    std::string file;
    // Off a terminal: a plain progress line on the second stream at every
    // tenth of a transfer, and at least every progressEvery while it runs.
    bool progressLines = false;
    std::chrono::milliseconds progressEvery{10000};
    // What each transfer shown by a progress control carries, in order (a
    // control whose range is set anew starts the next one); the last label
    // serves the transfers beyond.
    std::vector<std::string> transferLabels;
    // Texts replaced in everything printed: a private path by the one the
    // user knows.
    std::vector<std::pair<std::string, std::string>> aliases;
};

class ConsoleDesktop : public Desktop {
public:
    struct BoxRecord {
        std::string caption, text;
        bool fromOtherThread = false;
    };
    struct FileRecord {
        std::string filter, defExt, initialFile;
        bool chosen = false;
        std::string path; // the answer when chosen
    };
    // Acts on a dialog that is being run modally; normally ends it. Runs on
    // the UI thread inside the dialog's modal loop.
    using DialogHandler = std::function<void(ConsoleDesktop&, HWND dialog)>;

    ConsoleDesktop(std::ostream& out, std::ostream& err, ConsoleOptions options = {});
    ~ConsoleDesktop() override;
    ConsoleDesktop(const ConsoleDesktop&) = delete;
    ConsoleDesktop& operator=(const ConsoleDesktop&) = delete;

    // Every modal dialog made from this template is handed to handler. A
    // dialog without a handler is cancelled (Escape) at once.
    void OnDialog(UINT templateId, DialogHandler handler);

    // Dispatches what is queued until pred holds (true), the time is up or
    // the desktop was interrupted (false).
    bool PumpUntil(const std::function<bool()>& pred,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
    int Pump();

    // Any thread: asks every wait of this desktop to end. From then on file
    // dialogs are cancelled and boxes answered without waiting.
    void Interrupt();
    bool Interrupted() const { return m_interrupted.load(); }

    // Answers the file dialogs from now on with path (empty: cancels them).
    void AnswerFilesWith(std::string path) { m_options.file = std::move(path); }

    const std::vector<BoxRecord>& Boxes() const { return m_boxes; }
    // Every line printed on the first stream so far, as printed.
    const std::vector<std::string>& Printed() const { return m_printed; }
    const std::vector<FileRecord>& FileDialogs() const { return m_files; }

    // Prints what a log still holds unprinted (a last line without its line
    // end) and ends the progress bar. Call before the program's last words.
    void Flush();
    // Writes a line of the program's own to the first stream, keeping the
    // progress bar intact.
    void PrintLine(const std::string& text);

    // Desktop
    void DialogCreated(HWND dialog) override;
    void DialogDestroying(HWND dialog) override;
    void StateChanged(HWND window, Change what) override;
    void RunModalLoop(HWND dialog) override;
    int ShowMessageBox(const BoxRequest& box) override;
    bool ShowFileDialog(FileRequest& request) override;
    void Wake() override {}

private:
    struct Bar {
        bool shown = false;   // drawn at least once in this visible period
        bool visible = false;
        long long firstPos = 0;
        std::chrono::steady_clock::time_point start, lastMove, lastDraw, lastLine, lastEvent;
        std::string lastText;
        int lastTenth = -1; // the last tenth a progress line was printed for
        bool finished = false; // reached the end of its range: drawn for good
        bool moving = false;   // a report after the first showed bytes moving
    };
    void LogChanged(HWND edit);
    void ProgressChanged(HWND bar, Change what);
    void DrawBar(HWND bar, bool force);
    void ClearBar();   // erases the bar's line before other output
    void RestoreBar(); // redraws it afterwards
    void EndBar(HWND bar);
    void PrintProgressLine(HWND bar);
    std::string BarText(HWND bar, bool withBar);
    const std::string& Label() const;
    void Out(const std::string& text);
    void LogLine(const std::string& line);
    void ReportProgress(HWND bar);

    std::ostream& m_out;
    std::ostream& m_err;
    ConsoleOptions m_options;
    std::map<UINT, DialogHandler> m_handlers;
    std::map<HWND, LogFollower> m_logs;
    std::map<HWND, Bar> m_bars;
    HWND m_barOnScreen = nullptr;
    int m_transfers = 0; // transfers shown so far
    std::vector<BoxRecord> m_boxes;
    std::vector<std::string> m_printed;
    std::vector<FileRecord> m_files;
    std::atomic<bool> m_interrupted{false};
    Desktop* m_previous = nullptr;
};

// The path a file dialog returns for name: name made absolute, nothing added.
std::string FileDialogAnswer(const std::string& name);

} // namespace fw
