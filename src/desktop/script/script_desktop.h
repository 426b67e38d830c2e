// The script desktop: dialogs live in memory, a test reads their controls'
// state, acts as the user, and answers every message box, file dialog and
// nested modal dialog from a script. The thread that constructs it becomes
// the UI thread.
//
//   fw::ScriptDesktop desk;
//   CTarvelDlg dlg;
//   desk.Open(dlg);                          // OnInitDialog has run
//   desk.ExpectBox("Update successful!");    // the next box: this text, OK
//   desk.ExpectFile("/tmp/image.bin");       // the next file dialog: this path
//   desk.Click(IDC_UPDATE_FIRMWARE);
//   desk.PumpUntil([&] { return desk.Enabled(IDC_EXIT); });
//
// Anything not scripted is recorded as a problem and answered OK / cancelled,
// so a test ends with EXPECT_THAT(desk.Problems(), IsEmpty()).
#pragma once

#include "framework/desktop.h"

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fw {

class ScriptDesktop : public Desktop {
public:
    struct BoxRecord {
        std::string text, caption;
        UINT type = 0;
        HWND owner = nullptr;
        UINT ownerTemplate = 0; // template id of the owner dialog, 0 when owner-less
        bool fromOtherThread = false;
        bool expected = false;
        int answer = IDOK;
    };
    struct FileRecord {
        HWND owner = nullptr;
        UINT ownerTemplate = 0;
        bool open = true;
        std::string filter, defExt, initialFile, initialDir;
        DWORD flags = 0;
        DWORD filterIndex = 0;
        bool expected = false;
        bool chosen = false;
        std::string path; // the answer when chosen
    };
    struct DialogRecord {
        UINT templateId = 0;
        std::string caption;
        HWND owner = nullptr;
        bool scripted = false;
    };
    struct PaintRecord {
        int erased = 0;
        struct Drawn {
            int x, y;
            HICON icon;
        };
        std::vector<Drawn> icons;
    };
    using DialogScript = std::function<void(ScriptDesktop&, HWND dialog)>;

    ScriptDesktop();
    ~ScriptDesktop() override;

    // ---- dialogs
    // Creates dlg's window and runs OnInitDialog without a modal loop; returns
    // its window (nullptr when the template is unknown).
    HWND Open(CDialog& dlg);
    // Destroys dlg's window; returns its EndDialog result (-1 if it never ended).
    INT_PTR Finish(CDialog& dlg);
    // The most recently opened dialog that still exists (actions go there).
    HWND Top() const;
    bool Ended(HWND dialog = nullptr) const;
    int Result(HWND dialog = nullptr) const;
    // The next modal dialog made from this template runs script (which acts
    // on it and normally ends it); scripts for one template run in order.
    void OnDialog(UINT templateId, DialogScript script);
    const std::vector<DialogRecord>& Dialogs() const { return m_dialogs; }

    // ---- control state on the top dialog
    HWND Control(int id) const;
    std::string Text(int id) const;
    bool Visible(int id) const;
    bool Enabled(int id) const;
    std::vector<std::string> Items(int id) const;
    int Selection(int id) const;
    std::pair<int, int> Range(int id) const;
    int Position(int id) const;
    std::pair<int, int> EditSelection(int id) const;
    int ScrolledToCaret(int id) const;
    std::string Caption() const;
    const std::vector<MenuItem>& SystemMenu() const;

    // ---- the user (each false when a person could not do it)
    bool Click(int id);
    bool SelectComboItem(int id, int index);
    bool SetText(int id, const std::string& text);
    bool Type(int id, const std::string& text);
    // Enter with the focus on control focusId (0: no control).
    void Enter(int focusId = 0);
    void Escape();
    void Close();
    void SysCommand(UINT command);
    void Minimise(int clientWidth, int clientHeight);
    PaintRecord Paint();

    // ---- message boxes
    // The next box must have this text (empty: any text) and gets answer.
    void ExpectBox(const std::string& text, int answer = IDOK);
    // As ExpectBox, and while the box is open runs whileOpen (it may pump).
    void ExpectBox(const std::string& text, std::function<void()> whileOpen, int answer = IDOK);
    const std::vector<BoxRecord>& Boxes() const { return m_boxes; }

    // ---- file dialogs
    void ExpectFile(const std::string& path);
    void ExpectFileCancel();
    const std::vector<FileRecord>& FileDialogs() const { return m_files; }

    // ---- the queue
    // Dispatches what is queued until pred holds or the time is up.
    bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Dispatches what is queued now.
    int Pump();

    // Unscripted boxes, file dialogs and dialogs, texts that did not match,
    // and expectations left unused.
    std::vector<std::string> Problems() const;

    // Desktop
    void DialogCreated(HWND dialog) override;
    void DialogDestroying(HWND dialog) override;
    void RunModalLoop(HWND dialog) override;
    int ShowMessageBox(const BoxRequest& box) override;
    bool ShowFileDialog(FileRequest& request) override;

private:
    struct BoxExpectation {
        std::string text;
        std::function<void()> whileOpen;
        int answer;
    };
    struct FileExpectation {
        bool choose;
        std::string path;
    };
    HWND Dialog(HWND d) const { return d ? d : Top(); }
    static UINT TemplateOf(HWND w);

    std::vector<HWND> m_open;
    std::deque<BoxExpectation> m_boxExpect;
    std::deque<FileExpectation> m_fileExpect;
    std::vector<std::pair<UINT, DialogScript>> m_dialogScripts;
    std::vector<BoxRecord> m_boxes;
    std::vector<FileRecord> m_files;
    std::vector<DialogRecord> m_dialogs;
    std::vector<std::string> m_problems;
    Desktop* m_previous = nullptr;
};

} // namespace fw
