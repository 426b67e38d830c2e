// The main dialog on the script desktop with one serial port in its list,
// for tests of the instrument commands (EEPROM, serial number, reports,
// firmware): the commands are sent as the buttons' BN_CLICKED through the
// dialog's message table (most of these buttons are hidden for the start-up
// device model) or clicked on the desktop, every text the log shows is
// recorded, and files live in a temporary folder.
#pragma once

#include "app/tarvel_dlg.h"
#include "support/temp_dir.h"
#include "desktop/script/script_desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

inline ByteVec Pattern(std::size_t n, std::uint32_t seed)
{
    ByteVec b(n);
    for (auto& x : b) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<std::uint8_t>(seed >> 16);
    }
    return b;
}

inline ByteVec ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return ByteVec(std::istreambuf_iterator<char>(in), {});
}

// The script desktop, also keeping every text the log edit showed (each
// change once, in order).
class RecordingDesktop : public fw::ScriptDesktop {
public:
    void StateChanged(HWND window, fw::Change what) override
    {
        if (what == fw::Change::Text && window && window->id == IDC_LOG &&
            (logTexts.empty() || logTexts.back() != window->text))
            logTexts.push_back(window->text);
    }
    std::vector<std::string> logTexts;
};

// The dialog opened with devicePath as its only port and deviceKind selected.
class InstrumentDialog {
public:
    InstrumentDialog(fw::ScriptDesktop& desk, const std::string& devicePath, int deviceKind) : m_desk(desk)
    {
        dlg.m_enumeratePorts = [devicePath](std::vector<SSerInfo>& ports, bool) {
            ports = {SSerInfo{devicePath, "COM1", "Test port (COM1)", 0, ""}};
        };
        g_pMainDlg = &dlg;
        EXPECT_NE(desk.Open(dlg), nullptr);
        dlg.DeviceKind = deviceKind;
    }
    ~InstrumentDialog()
    {
        dlg.CloseComPort();
        m_desk.Finish(dlg);
    }
    InstrumentDialog(const InstrumentDialog&) = delete;
    InstrumentDialog& operator=(const InstrumentDialog&) = delete;

    // The button's click, as its message-table entry receives it.
    void Press(int button) { dlg.SendMessage(WM_COMMAND, MakeCommand(button, BN_CLICKED), 0); }
    // Presses the button with path chosen in the file dialog.
    void Press(int button, const std::string& path)
    {
        m_desk.ExpectFile(path);
        Press(button);
    }
    // Clicks the button on the desktop (so it must be shown and enabled) with
    // path chosen in the file dialog, and waits until the dialog is idle again.
    void Run(int button, const std::string& path)
    {
        m_desk.ExpectFile(path);
        EXPECT_TRUE(m_desk.Click(button));
        EXPECT_TRUE(WaitIdle());
    }
    // Pumps until the dialog is idle.
    bool WaitIdle(std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        return m_desk.PumpUntil([this] { return Idle(); }, timeout);
    }
    // The command controls enabled, the progress elements hidden, no worker.
    // The device list and its label are left out: the template creates them
    // disabled, and only the end of a busy state enables them.
    bool Idle() const
    {
        for (int id : CommandBusySet)
            if (id != IDC_DEVICE && id != IDC_DEVICE_LABEL && !m_desk.Enabled(id))
                return false;
        return !m_desk.Visible(IDC_PROGRESS) && !m_desk.Visible(IDC_PERCENT) && !m_desk.Visible(IDC_STATUS) &&
               !dlg.WorkerRunning();
    }
    std::string Log() const { return m_desk.Text(IDC_LOG); }

    CTarvelDlg dlg;

private:
    fw::ScriptDesktop& m_desk;
};

// Checks that f was the open-file dialog the instrument commands show: for
// filter with its first entry chosen, defExt, no read-only box, no folder of
// its own, and initialFile proposed.
inline void ExpectOpenFileDialog(const fw::ScriptDesktop::FileRecord& f, const std::string& filter,
                                 const std::string& defExt, const std::string& initialFile)
{
    EXPECT_TRUE(f.open);
    EXPECT_EQ(f.filter, filter);
    EXPECT_EQ(f.filterIndex, 1u);
    EXPECT_EQ(f.defExt, defExt);
    EXPECT_EQ(f.flags, OFN_HIDEREADONLY);
    EXPECT_EQ(f.initialFile, initialFile);
    EXPECT_EQ(f.initialDir, "");
}

inline std::string ProblemsText(const fw::ScriptDesktop& desk) { return ::testing::PrintToString(desk.Problems()); }

} // namespace testsupport
