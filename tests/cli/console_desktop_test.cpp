// The console desktop in-process: which log lines it prints, how boxes and
// file dialogs are answered, the preparation prompt, and the modal loop.
#include "desktop/console/console_desktop.h"
#include "desktop/console/log_follower.h"
#include "desktop/console/progress_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

namespace {

using fw::ConsoleDesktop;
using fw::ConsoleOptions;
using fw::LogFollower;

// ---------------------------------------------------------------- log lines

struct LogCase {
    const char* name;
    std::vector<std::string> texts; // the log's successive texts
    std::vector<std::string> printed;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class LogFollowerTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogFollowerTest, PrintsEachNewLineOnceInOrder)
{
    LogFollower follower;
    std::vector<std::string> printed;
    for (const auto& text : GetParam().texts)
        for (auto& line : follower.Update(text))
            printed.push_back(line);
    for (auto& line : follower.Finish())
        printed.push_back(line);
    EXPECT_EQ(printed, GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogFollowerTest,
    ::testing::Values(
        LogCase{"Appended", {"Loading File: a.bin\r\n", "Loading File: a.bin\r\nSending Data...\r\n"},
                {"Loading File: a.bin", "Sending Data..."}},
        // The data exchange sets the log back to its member's text, dropping
        // a device line appended since; later lines still print once each.
        LogCase{"RewrittenBackToTheMember",
                {"A\r\n", "A\r\nline 1\r\n", "A\r\n", "A\r\n", "A\r\nline 2\r\n", "A\r\nline 2\r\nUPDATE OK\r\n"},
                {"A", "line 1", "line 2", "UPDATE OK"}},
        // A receive loop replaces the whole log with one counter after another,
        // and pushes the same text after every byte.
        LogCase{"ReplacedWhole",
                {"1 kBytes received\r\n", "1 kBytes received\r\n", "2 kBytes received\r\n",
                 "2 kBytes received\r\nData stored in file: x.bin\r\n", ""},
                {"1 kBytes received", "2 kBytes received", "Data stored in file: x.bin"}},
        LogCase{"EqualLinesAppendedTogether", {"OK\r\nOK\r\n"}, {"OK", "OK"}},
        LogCase{"InsertedAboveAndBetween", {"A\r\nB\r\n", "X\r\nA\r\nB\r\n", "X\r\nA\r\nY\r\nB\r\n"}, {"A", "B", "X", "Y"}},
        LogCase{"BareLineFeedsAndAnUnendedLastLine", {"one\ntwo", "one\ntwo and more"}, {"one", "two and more"}},
        LogCase{"Empty", {"", ""}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- progress text

TEST(ProgressText, ShowsPercentBytesAndRate)
{
    EXPECT_EQ(fw::ProgressText(0, 0, 262144, 0, 0.0, 10), "[          ]   0 %  0 / 262144 bytes");
    EXPECT_EQ(fw::ProgressText(131072, 0, 262144, 0, 2.0, 10), "[#####     ]  50 %  131072 / 262144 bytes  64.0 KiB/s");
    EXPECT_EQ(fw::ProgressText(262144, 0, 262144, 0, 4.0, 10), "[##########] 100 %  262144 / 262144 bytes  64.0 KiB/s");
    // The rate counts only what moved since the first report.
    EXPECT_EQ(fw::ProgressText(1500, 0, 3000, 1000, 1.0, 10), "[#####     ]  50 %  1500 / 3000 bytes  500 B/s");
    // An empty transfer is complete from the start.
    EXPECT_EQ(fw::ProgressText(0, 0, 0, 0, 0.0, 4), "[####] 100 %  0 / 0 bytes");
    EXPECT_EQ(fw::ProgressText(512, 0, 2048, 0, 1.0, 0), " 25 %  512 / 2048 bytes  512 B/s");
}

// ---------------------------------------------------------------- file dialog answers

// A path typed at a shell is exact: no default extension is added.
TEST(FileDialogAnswer, IsThePathAsGivenMadeAbsolute)
{
    namespace fs = std::filesystem;
    // Compared as paths: Windows writes them with its own separator and drive.
    fs::path const cwd = fs::current_path();
    EXPECT_EQ(fs::path(fw::FileDialogAnswer("report")), cwd / "report");
    EXPECT_EQ(fs::path(fw::FileDialogAnswer("report.log")), cwd / "report.log");
    EXPECT_EQ(fs::path(fw::FileDialogAnswer("/tmp/dir.d/image")), fs::absolute("/tmp/dir.d/image"));
}

// ---------------------------------------------------------------- the desktop with a dialog

constexpr UINT kTemplate = 7001;
constexpr int kLog = 10;
constexpr int kBar = 11;
constexpr int kButton = 12;
constexpr UINT WM_TEST_POSTED = WM_APP + 1;

void RegisterTestTemplate()
{
    DialogTemplate tpl;
    tpl.id = kTemplate;
    tpl.caption = "TEST";
    tpl.style = WS_POPUP | WS_CAPTION;
    tpl.controls = {
        {kLog, ControlKind::Edit, "", WS_VISIBLE | ES_MULTILINE, 0, 0, 100, 50},
        {kBar, ControlKind::Progress, "", 0, 0, 60, 100, 10},
        {kButton, ControlKind::PushButton, "Go", WS_VISIBLE, 0, 80, 40, 14},
    };
    fw::RegisterDialogTemplate(tpl);
}

// A dialog that counts the posted test messages it handled.
class TestDlg : public CDialog {
public:
    TestDlg() : CDialog(kTemplate) {}
    int posted = 0;
    LRESULT OnPosted(WPARAM, LPARAM)
    {
        ++posted;
        return 0;
    }

protected:
    const MessageMap* GetMessageMap() const override
    {
        static const MessageMap map{nullptr, {msgmap::Message(WM_TEST_POSTED, &TestDlg::OnPosted)}};
        return &map;
    }
};

struct ConsoleDesktopTest : ::testing::Test {
    std::ostringstream out, err;
    void SetUp() override { RegisterTestTemplate(); }
};

TEST_F(ConsoleDesktopTest, PrintsLogLinesAndBoxesInTheOrderTheyAppear)
{
    ConsoleDesktop desk(out, err);
    TestDlg dlg;
    desk.OnDialog(kTemplate, [&](ConsoleDesktop&, HWND h) {
        CWnd* log = dlg.GetDlgItem(kLog);
        log->SetWindowText("Loading File: a.bin\r\n");
        log->SendMessage(EM_SETSEL, 0, -1); // as a worker's line is appended: caret to the end
        log->SendMessage(EM_SETSEL, static_cast<WPARAM>(-1), -1);
        log->SendMessage(EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("UPDATE OK\r\n"));
        dlg.MessageBox("Update successful!", "ZEB_UPDATE");
        dlg.MessageBox("Connect the box\r\nand supply the decoder!", "IMPORTANT PREPARATIONS");
        log->SetWindowText("Loading File: a.bin\r\n"); // rewritten back: nothing new
        log->SetWindowText("last words");              // printed at the end, without a line end
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    desk.Flush();
    EXPECT_EQ(out.str(), "Loading File: a.bin\n"
                         "UPDATE OK\n"
                         "ZEB_UPDATE: Update successful!\n"
                         "IMPORTANT PREPARATIONS: Connect the box\nand supply the decoder!\n"
                         "last words\n");
    EXPECT_EQ(err.str(), ""); // no bar unless asked for
    ASSERT_EQ(desk.Boxes().size(), 2u);
    EXPECT_EQ(desk.Boxes()[1].caption, "IMPORTANT PREPARATIONS");
}

TEST_F(ConsoleDesktopTest, ADialogWithoutHandlerIsCancelled)
{
    ConsoleDesktop desk(out, err);
    TestDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(ConsoleDesktopTest, AnswersFileDialogsWithTheGivenPathOrCancels)
{
    ConsoleOptions options;
    options.file = "/tmp/backup";
    ConsoleDesktop desk(out, err, options);
    // The dialog's default extension is not added to a path given exactly.
    CFileDialog withExt(TRUE, "bin", nullptr, OFN_HIDEREADONLY, "BIN Files(.bin)|*.bin|");
    ASSERT_EQ(withExt.DoModal(), IDOK);
    EXPECT_EQ(std::filesystem::path(withExt.GetPathName()), std::filesystem::absolute("/tmp/backup"));
    EXPECT_EQ(withExt.GetFileName(), "backup");

    desk.Interrupt(); // an interrupted run picks no more files
    CFileDialog after(TRUE, "bin");
    EXPECT_EQ(after.DoModal(), IDCANCEL);
}

TEST_F(ConsoleDesktopTest, ThePreparationPromptWaitsForEnterAndDispatchesMeanwhile)
{
    TestDlg dlg;
    int polls = 0;
    ConsoleOptions options;
    options.promptCaptions = {"IMPORTANT PREPARATIONS"};
    options.waitForEnter = [&](std::chrono::milliseconds) {
        if (++polls == 2)
            dlg.PostMessage(WM_TEST_POSTED); // a worker's report while the prompt waits
        return polls < 4 ? 0 : 1;
    };
    ConsoleDesktop desk(out, err, options);
    desk.OnDialog(kTemplate, [&](ConsoleDesktop&, HWND) {
        dlg.MessageBox("other box", "ZEB_UPDATE"); // does not wait
        EXPECT_EQ(polls, 0);
        dlg.MessageBox("Connect it!", "IMPORTANT PREPARATIONS");
        EXPECT_EQ(polls, 4);
        EXPECT_EQ(dlg.posted, 1);
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();
    EXPECT_NE(err.str().find("Press Enter"), std::string::npos);
    EXPECT_FALSE(desk.Interrupted());
}

TEST_F(ConsoleDesktopTest, AnEndedInputOrAnInterruptEndsThePromptWait)
{
    ConsoleOptions options;
    options.promptCaptions = {"IMPORTANT PREPARATIONS"};
    options.waitForEnter = [](std::chrono::milliseconds) { return -1; };
    ConsoleDesktop desk(out, err, options);
    EXPECT_EQ(AfxMessageBox("Connect it!"), IDOK); // not a prompt: the app's caption
    EXPECT_FALSE(desk.Interrupted());
    CWnd none;
    none.MessageBox("Connect it!", "IMPORTANT PREPARATIONS");
    EXPECT_TRUE(desk.Interrupted());

    // Interrupted from another thread while waiting.
    ConsoleOptions waiting = options;
    waiting.waitForEnter = [](std::chrono::milliseconds step) {
        std::this_thread::sleep_for(step);
        return 0;
    };
    ConsoleDesktop desk2(out, err, waiting);
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        desk2.Interrupt();
    });
    EXPECT_EQ(none.MessageBox("Connect it!", "IMPORTANT PREPARATIONS"), IDOK);
    interrupter.join();
}

TEST_F(ConsoleDesktopTest, DrawsTheBarWhileTheProgressControlIsVisibleAndLeavesItsLastState)
{
    ConsoleOptions options;
    options.progressBar = true;
    ConsoleDesktop desk(out, err, options);
    TestDlg dlg;
    desk.OnDialog(kTemplate, [&](ConsoleDesktop&, HWND) {
        CWnd* bar = dlg.GetDlgItem(kBar);
        bar->SendMessage(PBM_SETRANGE32, 0, 2048);
        bar->SendMessage(PBM_SETPOS, 1024); // hidden: nothing drawn
        EXPECT_EQ(err.str(), "");
        bar->ShowWindow(SW_SHOW);
        bar->SendMessage(PBM_SETPOS, 0);
        dlg.GetDlgItem(kLog)->SetWindowText("a line\r\n");
        bar->SendMessage(PBM_SETPOS, 2048);
        bar->ShowWindow(SW_HIDE);
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();
    std::string const e = err.str();
    // The bar is erased before the log line and drawn again after it; the
    // last state stays on its own line.
    EXPECT_NE(e.find("\r\033[K"), std::string::npos);
    EXPECT_NE(e.find("0 / 2048 bytes"), std::string::npos);
    EXPECT_NE(e.find("100 %  2048 / 2048 bytes"), std::string::npos);
    EXPECT_EQ(e.back(), '\n');
    EXPECT_EQ(out.str(), "a line\n");
}

// Off a terminal: one plain line per tenth of each transfer, under the
// transfer's label; a new range starts the next transfer.
TEST_F(ConsoleDesktopTest, PrintsAProgressLinePerTenthOffATerminal)
{
    ConsoleOptions options;
    options.progressLines = true;
    options.progressEvery = std::chrono::hours(1);
    options.transferLabels = {"download program", "image"};
    ConsoleDesktop desk(out, err, options);
    TestDlg dlg;
    desk.OnDialog(kTemplate, [&](ConsoleDesktop&, HWND) {
        CWnd* bar = dlg.GetDlgItem(kBar);
        bar->ShowWindow(SW_SHOW);
        bar->SendMessage(PBM_SETRANGE32, 0, 1000);
        for (int pos : {0, 50, 99, 100, 150, 350, 999, 1000})
            bar->SendMessage(PBM_SETPOS, pos);
        bar->SendMessage(PBM_SETRANGE32, 0, 10);
        bar->SendMessage(PBM_SETPOS, 10);
        bar->ShowWindow(SW_HIDE);
        dlg.EndDialog(IDOK);
    });
    dlg.DoModal();
    std::vector<std::string> lines;
    std::istringstream in(err.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.find(" bytes") + 6));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "download program:   0 %  0 / 1000 bytes", "download program:  10 %  100 / 1000 bytes",
                         "download program:  35 %  350 / 1000 bytes", "download program:  99 %  999 / 1000 bytes",
                         "download program: 100 %  1000 / 1000 bytes", "image: 100 %  10 / 10 bytes"}));
}

} // namespace
