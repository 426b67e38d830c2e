// The main dialog on the script desktop with one serial port in its list,
// image files in a temporary folder, and the steps a technician takes for
// "Update Firmware" and "Update Bootrom".
#pragma once

#include "app/tarvel_dlg.h"
#include "desktop/script/script_desktop.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace firmwaretest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes Image(std::size_t n, std::uint32_t seed)
{
    Bytes b(n);
    for (auto& x : b) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<std::uint8_t>(seed >> 16);
    }
    return b;
}

inline Bytes ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/tarvel-firmware-XXXXXX";
        if (::mkdtemp(tmpl))
            m_path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& Path() const { return m_path; }
    // Writes data to name and returns the full path.
    std::string Write(const std::string& name, const Bytes& data) const
    {
        fs::path const p = m_path / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        return p.string();
    }

private:
    fs::path m_path;
};

// The dialog, opened on the script desktop with devicePath as its only port.
class DialogOnPort {
public:
    DialogOnPort(fw::ScriptDesktop& desk, const std::string& devicePath, int deviceKind) : m_desk(desk)
    {
        dlg.m_enumeratePorts = [devicePath](std::vector<SSerInfo>& ports, bool) {
            ports = {SSerInfo{devicePath, "COM1", "Test port (COM1)", 0, ""}};
        };
        EXPECT_NE(desk.Open(dlg), nullptr);
        dlg.DeviceKind = deviceKind;
    }

    // Presses the button with the file chosen and waits until the dialog is
    // idle again (the buttons enabled, the progress elements hidden).
    void Run(int button, const std::string& path)
    {
        m_desk.ExpectFile(path);
        EXPECT_TRUE(m_desk.Click(button));
        EXPECT_TRUE(m_desk.PumpUntil([this] { return Idle(); }, std::chrono::seconds(60)));
    }
    // The buttons enabled again, the progress elements hidden, no worker.
    bool Idle() const
    {
        return m_desk.Enabled(IDC_EXIT) && m_desk.Enabled(IDC_UPDATE_FIRMWARE) && m_desk.Enabled(IDC_COMPORT) &&
               !m_desk.Visible(IDC_PROGRESS) && !m_desk.Visible(IDC_PERCENT) && !m_desk.Visible(IDC_STATUS) &&
               !dlg.WorkerRunning();
    }
    std::string Log() const { return m_desk.Text(IDC_LOG); }

    CTarvelDlg dlg;

private:
    fw::ScriptDesktop& m_desk;
};

inline std::string ProblemsText(const fw::ScriptDesktop& desk) { return ::testing::PrintToString(desk.Problems()); }

} // namespace firmwaretest
