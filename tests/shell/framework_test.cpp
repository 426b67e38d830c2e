// The dialog framework on the script desktop: message tables, the controls'
// own messages, data exchange, modal dialogs and keys, and the cross-thread
// rules (SendMessage waits for the UI thread, PostMessage queues, boxes keep
// dispatching).

#include "desktop/script/script_desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// These are the ids the two templates are registered under. The problem text in the nested-dialog
// test names 901.
constexpr UINT kTestDialog = 900;
constexpr UINT kChildDialog = 901;
// kEdit is reused in both templates, since each dialog looks up its own controls.
constexpr int kButton = 10, kCombo = 11, kEdit = 12, kProgress = 13, kHidden = 14, kDefault = 15;
// A private message above WM_APP, mapped to TestDlg::OnTest.
constexpr UINT WM_TEST = WM_APP + 1;

void RegisterTemplates()
{
    DialogTemplate t;
    t.id = kTestDialog;
    t.caption = "Test";
    t.cx = 200;
    t.cy = 100;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    // kProgress and kHidden lack WS_VISIBLE, so they start hidden. This is what the visibility and
    // click checks rely on.
    t.controls = {
        {kButton, ControlKind::PushButton, "Go", WS_VISIBLE | WS_TABSTOP, 5, 5, 40, 14},
        {kCombo, ControlKind::ComboBox, "", WS_VISIBLE | CBS_DROPDOWN, 5, 25, 80, 50},
        {kEdit, ControlKind::Edit, "", WS_VISIBLE | ES_MULTILINE | WS_BORDER, 5, 45, 100, 30},
        {kProgress, ControlKind::Progress, "", WS_BORDER, 5, 80, 100, 10},
        {kHidden, ControlKind::PushButton, "Hidden", WS_TABSTOP, 120, 5, 40, 14},
    };
    fw::RegisterDialogTemplate(t);
    DialogTemplate c;
    c.id = kChildDialog;
    c.caption = "Child";
    c.cx = 100;
    c.cy = 40;
    c.style = WS_POPUP | DS_MODALFRAME;
    // BS_DEFPUSHBUTTON makes kDefault the button that Enter in the child's edit presses.
    c.controls = {{kDefault, ControlKind::PushButton, "Default", WS_VISIBLE | BS_DEFPUSHBUTTON, 5, 5, 40, 14},
                  {kEdit, ControlKind::Edit, "", WS_VISIBLE | WS_BORDER, 5, 20, 60, 14}};
    fw::RegisterDialogTemplate(c);
}

class ChildDlg : public CDialog {
public:
    ChildDlg(CWnd* parent) : CDialog(kChildDialog, parent) {}
    std::string m_text;
    int defaultClicks = 0;
    void OnDefault() { ++defaultClicks; }

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, kEdit, m_text); }
    const MessageMap* GetMessageMap() const override
    {
        static const MessageMap map{nullptr, {msgmap::Command(BN_CLICKED, kDefault, &ChildDlg::OnDefault)}};
        return &map;
    }
};

class TestDlg : public CDialog {
public:
    TestDlg() : CDialog(kTestDialog) {}
    std::string m_editText;
    CComboBox m_combo;
    std::vector<std::string> log;
    std::thread::id handlerThread;

    void OnGo() { log.push_back("go"); }
    void OnSelchange() { log.push_back("sel " + std::to_string(m_combo.GetCurSel())); }
    // Records the thread it runs on and answers with twice wParam, so sending 21 returns 42.
    LRESULT OnTest(WPARAM w, LPARAM)
    {
        handlerThread = std::this_thread::get_id();
        log.push_back("test " + std::to_string(w));
        return (LRESULT)w * 2;
    }

protected:
    void DoDataExchange(CDataExchange* pDX) override
    {
        // DDX_Control binds m_combo to the combo box on the first exchange. The later exchanges
        // copy the edit's text in one direction or the other.
        DDX_Control(pDX, kCombo, m_combo);
        DDX_Text(pDX, kEdit, m_editText);
    }
    const MessageMap* GetMessageMap() const override
    {
        static const MessageMap map{nullptr,
                                    {
                                        msgmap::Command(BN_CLICKED, kButton, &TestDlg::OnGo),
                                        msgmap::Command(CBN_SELCHANGE, kCombo, &TestDlg::OnSelchange),
                                        msgmap::Message(WM_TEST, &TestDlg::OnTest),
                                    }};
        return &map;
    }
};

class Framework : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterTemplates();
        // Templates must be registered before Open, which builds the dialog and its controls from
        // template 900.
        ASSERT_NE(desk.Open(dlg), nullptr);
    }
    fw::ScriptDesktop desk;
    TestDlg dlg;
};

TEST_F(Framework, ControlsStartAsTheTemplateSays)
{
    EXPECT_EQ(desk.Caption(), "Test");
    EXPECT_EQ(desk.Text(kButton), "Go");
    EXPECT_TRUE(desk.Visible(kButton));
    EXPECT_FALSE(desk.Visible(kHidden));
    EXPECT_FALSE(desk.Visible(kProgress));
    EXPECT_EQ(desk.Range(kProgress), std::pair(0, 100));
    EXPECT_EQ(dlg.m_combo.m_hWnd, desk.Control(kCombo)); // bound by the first data exchange
}

TEST_F(Framework, CommandsReachTheirHandlersOnlyFromUsableControls)
{
    EXPECT_TRUE(desk.Click(kButton));
    EXPECT_FALSE(desk.Click(kHidden)); // a person cannot press a hidden button
    dlg.GetDlgItem(kButton)->EnableWindow(FALSE);
    // A disabled button is refused just like a hidden one, and its handler does not run.
    EXPECT_FALSE(desk.Click(kButton));
    dlg.m_combo.AddString("a");
    dlg.m_combo.AddString("b");
    EXPECT_TRUE(desk.SelectComboItem(kCombo, 1));
    // Index 2 lies past the two items, so it is refused and logs no selection change.
    EXPECT_FALSE(desk.SelectComboItem(kCombo, 2));
    EXPECT_THAT(dlg.log, ElementsAre("go", "sel 1"));
    EXPECT_EQ(desk.Text(kCombo), "b");
}

TEST_F(Framework, ComboBoxMessages)
{
    EXPECT_EQ(dlg.m_combo.AddString("x"), 0);
    EXPECT_EQ(dlg.m_combo.AddString("y"), 1);
    // Out of range, SetCurSel returns CB_ERR and leaves nothing selected.
    EXPECT_EQ(dlg.m_combo.SetCurSel(5), CB_ERR);
    EXPECT_EQ(dlg.m_combo.GetCurSel(), -1);
    EXPECT_EQ(dlg.m_combo.SetCurSel(1), 1);
    EXPECT_EQ(dlg.m_combo.GetLBText(1), "y");
    // Asking for a string past the end gives an empty string.
    EXPECT_EQ(dlg.m_combo.GetLBText(2), "");
    dlg.m_combo.ResetContent();
    EXPECT_EQ(dlg.m_combo.GetCount(), 0);
    EXPECT_EQ(dlg.m_combo.GetCurSel(), -1);
    EXPECT_EQ(dlg.m_combo.SetCurSel(0), CB_ERR); // empty list: nothing selected
}

TEST_F(Framework, EditAppendsAtTheEndAfterSelectAllAndDeselect)
{
    CWnd* edit = dlg.GetDlgItem(kEdit);
    edit->SetWindowText("one\r\n");
    for (const char* line : {"two\r\n", "three\r\n"}) {
        // Each round selects everything and scrolls, then collapses the selection to the end with
        // -1 and scrolls again. The replace then inserts at the end.
        edit->SendMessage(EM_SETSEL, 0, -1);
        edit->SendMessage(EM_SCROLLCARET);
        edit->SendMessage(EM_SETSEL, (WPARAM)-1, -1);
        edit->SendMessage(EM_SCROLLCARET);
        edit->SendMessage(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line));
    }
    EXPECT_EQ(desk.Text(kEdit), "one\r\ntwo\r\nthree\r\n");
    // The text is 5+5+7 = 17 characters long, so the caret ends at 17. The last scroll happened at
    // 10, the length of "one\r\ntwo\r\n", before "three\r\n" went in.
    EXPECT_EQ(desk.EditSelection(kEdit), std::pair(17, 17));
    EXPECT_EQ(desk.ScrolledToCaret(kEdit), 10); // the end before the last line went in
    // Typing goes in at the caret, which sits at the end, so UpdateData reads it back after
    // "three\r\n".
    EXPECT_TRUE(desk.Type(kEdit, "typed"));
    dlg.UpdateData(TRUE);
    EXPECT_EQ(dlg.m_editText, "one\r\ntwo\r\nthree\r\ntyped");
}

TEST_F(Framework, ProgressPositionStaysInsideTheRange)
{
    CProgressCtrl progress;
    progress.Attach(desk.Control(kProgress));
    progress.SetRange32(0, 5000);
    // SetPos returns the previous position, 0, and clamps 7000 to the upper bound of 5000.
    EXPECT_EQ(progress.SetPos(7000), 0);
    EXPECT_EQ(progress.GetPos(), 5000);
    // Narrowing the range to 10..20 pulls the stored 5000 down to 20.
    progress.SetRange(10, 20);
    EXPECT_EQ(progress.GetPos(), 20);
    int lo, hi;
    progress.GetRange(lo, hi);
    EXPECT_EQ(std::pair(lo, hi), std::pair(10, 20));
    // Detaching leaves the control to the desktop before progress goes out of scope.
    progress.Detach();
}

TEST_F(Framework, SendMessageFromAnotherThreadRunsOnTheUiThreadAndWaits)
{
    LRESULT result = 0;
    std::thread worker([&] {
        // SendMessage from the worker blocks until the UI thread dispatches it. PumpUntil pumps
        // until the caption set after the send shows, which proves the send came back.
        result = dlg.SendMessage(WM_TEST, 21);
        dlg.SetWindowText("from worker");
    });
    EXPECT_TRUE(desk.PumpUntil([&] { return desk.Caption() == "from worker"; }));
    worker.join();
    EXPECT_EQ(result, 42);
    // The handler ran on the test thread, the one doing the pumping, not on the worker.
    EXPECT_EQ(dlg.handlerThread, std::this_thread::get_id());
}

TEST_F(Framework, PostedMessagesArriveInOrderAndNotAfterTheWindowIsGone)
{
    std::thread worker([&] {
        for (WPARAM i = 1; i <= 3; ++i)
            dlg.PostMessage(WM_TEST, i);
    });
    worker.join();
    // Posting only queues, so nothing has run until Pump dispatches the messages in order.
    EXPECT_TRUE(dlg.log.empty()); // nothing runs until the UI thread dispatches
    desk.Pump();
    EXPECT_THAT(dlg.log, ElementsAre("test 1", "test 2", "test 3"));

    dlg.PostMessage(WM_TEST, 4);
    // Ending the dialog drops the still-queued message 4. Posting to the ended window returns
    // FALSE, and a later Pump adds nothing.
    desk.Finish(dlg);
    EXPECT_EQ(dlg.PostMessage(WM_TEST, 5), FALSE);
    desk.Pump();
    EXPECT_EQ(dlg.log.size(), 3u);
}

TEST_F(Framework, MessageBoxDispatchesWhatIsQueuedBeforeItReturns)
{
    // The posted message is still queued when the box opens. The box dispatches it before
    // returning, so the log already holds one entry when MessageBox returns.
    dlg.PostMessage(WM_TEST, 7);
    desk.ExpectBox("Done", IDOK);
    std::size_t logWhileBoxOpen = 0;
    EXPECT_EQ(dlg.MessageBox("Done", "CAP", MB_ICONSTOP), IDOK);
    logWhileBoxOpen = dlg.log.size();
    EXPECT_EQ(logWhileBoxOpen, 1u);
    ASSERT_EQ(desk.Boxes().size(), 1u);
    const auto& box = desk.Boxes()[0];
    EXPECT_EQ(box.caption, "CAP");
    EXPECT_EQ(box.type, MB_ICONSTOP);
    EXPECT_EQ(box.ownerTemplate, kTestDialog);
    EXPECT_FALSE(box.fromOtherThread);
    EXPECT_THAT(desk.Problems(), IsEmpty());
}

TEST_F(Framework, BoxesFromOtherThreadsAreShownOnTheUiThreadOrAnsweredAtOnceWhenQuiet)
{
    CWnd ownerless;
    desk.ExpectBox("from worker");
    std::atomic<int> answer{0};
    // A box raised on a worker through an ownerless window is shown on the UI thread while
    // PumpUntil pumps. Its answer is then handed back to the worker.
    std::thread worker([&] { answer = ownerless.MessageBox("from worker", "Error", MB_ICONSTOP); });
    EXPECT_TRUE(desk.PumpUntil([&] { return answer != 0; }));
    worker.join();
    ASSERT_EQ(desk.Boxes().size(), 1u);
    EXPECT_TRUE(desk.Boxes()[0].fromOtherThread);
    EXPECT_EQ(desk.Boxes()[0].owner, nullptr);

    // While QuietOtherThreads is in scope, a box from another thread is answered IDOK at once
    // without pumping, and it is not recorded.
    fw::QuietOtherThreads quiet;
    std::thread silent([&] { answer = dlg.MessageBox("nobody sees this"); });
    silent.join(); // returns without the UI thread pumping
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(desk.Boxes().size(), 1u);
}

TEST_F(Framework, NestedModalDialogRunsItsScriptWithKeysAndDataExchange)
{
    ChildDlg child(&dlg);
    desk.OnDialog(kChildDialog, [&](fw::ScriptDesktop& d, HWND h) {
        EXPECT_EQ(d.Top(), h);
        EXPECT_EQ(h->parent, dlg.m_hWnd);
        d.SetText(kEdit, "12345");
        d.Enter(kEdit); // Enter in the edit presses the default button
        // Pressing the default button calls OnDefault but does not end the child. Enter on the
        // button itself presses it a second time, so defaultClicks reaches 2.
        EXPECT_FALSE(d.Ended());
        d.Enter(kDefault);
        d.Escape();
    });
    EXPECT_EQ(child.DoModal(), IDCANCEL);
    EXPECT_EQ(child.defaultClicks, 2);
    // After DoModal the child's handle is cleared and the parent is the top window again.
    EXPECT_EQ(child.m_hWnd, nullptr);
    EXPECT_EQ(desk.Top(), dlg.m_hWnd);

    ChildDlg unexpected(&dlg);
    // The child's script was used up by the first run. This second run meets no script, so the
    // desktop cancels it and records an "unexpected dialog" problem.
    EXPECT_EQ(unexpected.DoModal(), IDCANCEL);
    EXPECT_THAT(desk.Problems(), ElementsAre("unexpected dialog 901 \"Child\""));
}

TEST_F(Framework, EnterWithoutDefaultButtonIsOkAndCloseIsCancel)
{
    // Without a default button, Enter ends the dialog with IDOK.
    desk.Enter();
    EXPECT_EQ(desk.Result(), IDOK);
    TestDlg second;
    desk.Open(second);
    // Close ends the dialog with IDCANCEL, and Finish returns the same result.
    desk.Close();
    EXPECT_EQ(desk.Result(), IDCANCEL);
    EXPECT_EQ(desk.Finish(second), IDCANCEL);
}

TEST_F(Framework, FileDialogRequestIsRecordedAndAnswered)
{
    CFileDialog fd(TRUE, "bin", "image.bin", OFN_HIDEREADONLY, "Binary(.bin)|*.bin|", &dlg);
    // The queued path is the answer to the next file dialog. GetFileName is its last component.
    desk.ExpectFile("/tmp/x/new.bin");
    ASSERT_EQ(fd.DoModal(), IDOK);
    EXPECT_EQ(fd.GetPathName(), "/tmp/x/new.bin");
    EXPECT_EQ(fd.GetFileName(), "new.bin");
    ASSERT_EQ(desk.FileDialogs().size(), 1u);
    const auto& rec = desk.FileDialogs()[0];
    EXPECT_EQ(rec.filter, "Binary(.bin)|*.bin|");
    EXPECT_EQ(rec.defExt, "bin");
    EXPECT_EQ(rec.initialFile, "image.bin");
    EXPECT_EQ(rec.flags, OFN_HIDEREADONLY);
    EXPECT_EQ(rec.ownerTemplate, kTestDialog);

    // A queued cancel makes the next file dialog return IDCANCEL.
    desk.ExpectFileCancel();
    CFileDialog again(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, "A|*.a|", &dlg);
    EXPECT_EQ(again.DoModal(), IDCANCEL);
    EXPECT_THAT(desk.Problems(), IsEmpty());
}

TEST(FrameworkThreads, BeginThreadRunsAndJoins)
{
    // Static storage lets the captureless lambda reach ran, and keeps the argument alive while the
    // thread runs.
    static std::atomic<int> ran{0};
    static int five = 5;
    auto h = fw::BeginThread([](void* arg) { ran = *static_cast<int*>(arg); }, &five);
    fw::JoinThread(h);
    EXPECT_EQ(ran, 5);
    // Once joined, the thread no longer counts as running.
    EXPECT_FALSE(fw::ThreadRunning(h));
}

} // namespace
