// How fast the EEPROM read-out takes bytes on the user-interface thread: the
// read-out stores, shows progress and repaints after every byte, and must
// keep up with an instrument at 38400 baud, 8E1 (11 bits a byte: 3491
// bytes/s, 286 us a byte). Prints, per desktop and line, the time per byte.
//
//   bench_eeprom_readout    script desktop on the virtual line and on a
//                           pseudo-terminal with tarvel-sim; the Qt desktop
//                           (offscreen) on the virtual line where it is built
#include "app/tarvel_dlg.h"
#include "desktop/script/script_desktop.h"
#include "sim/instrument.h"
#include "support/instrument_dialog.h"
#include "support/sim_line.h"
#include "support/sim_process.h"
#ifdef TARVEL_BENCH_QT
#include "desktop/qt/qt_desktop.h"
#include "support/qt_app.h"
#endif

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

constexpr double kLineBudgetUs = 1e6 * 11 / 38400;

// Runs one KELDA517 read-out (32,768 bytes) on the desktop in force over the
// port at path; the wall time in seconds.
double ReadOut(const std::string& path, const std::string& target,
               const std::function<void(CTarvelDlg&, const std::string&)>& press)
{
    CTarvelDlg dlg;
    dlg.m_enumeratePorts = [path](std::vector<SSerInfo>& ports, bool) {
        ports = {SSerInfo{path, "COM1", "Bench port", 0, ""}};
    };
    g_pMainDlg = &dlg;
    dlg.BeginModal();
    dlg.DeviceKind = KIND_KELDA517;
    auto const start = std::chrono::steady_clock::now();
    press(dlg, target);
    double const s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dlg.CloseComPort();
    dlg.FinishModal();
    g_pMainDlg = nullptr;
    return s;
}

void Report(const char* what, double seconds, double fixedWaitS)
{
    double const perByteUs = (seconds - fixedWaitS) * 1e6 / 32768;
    std::printf("%-44s %7.3f s  %6.1f us/byte  (line budget %.0f us/byte)\n", what, seconds, perByteUs,
                kLineBudgetUs);
}

void PressOnScript(fw::ScriptDesktop& desk, CTarvelDlg& dlg, const std::string& target)
{
    desk.ExpectFile(target);
    desk.ExpectBox("EEPROM Data received");
    dlg.SendMessage(WM_COMMAND, MakeCommand(IDC_READ_EEPROM, BN_CLICKED), 0);
}

} // namespace

int main()
{
    testsupport::TempDir dir;
    std::string const target = dir / "eeprom.bin";
    {
        plat::VirtualClock clock{0};
        plat::ScopedClock scoped{clock};
        testsupport::SimLine sim(
            std::make_unique<sim::Instrument>(sim::InstrumentKind::KELDA517, sim::InstrumentOptions{}));
        fw::ScriptDesktop desk;
        double const s = ReadOut(sim.Path(), target, [&](CTarvelDlg& d, const std::string& t) { PressOnScript(desk, d, t); });
        Report("script desktop, virtual line", s, 0);
    }
    {
        testsupport::SimProcess sim({"--model", "KELDA517", "--no-register"});
        fw::ScriptDesktop desk;
        double const s = ReadOut(sim.Path(), target, [&](CTarvelDlg& d, const std::string& t) { PressOnScript(desk, d, t); });
        // Less the drain before the file dialog (200 ms) and the final read time-out (600 ms).
        Report("script desktop, pty + tarvel-sim", s, 0.8);
    }
#ifdef TARVEL_BENCH_QT
    {
        testsupport::QtApp("bench");
        plat::VirtualClock clock{0};
        plat::ScopedClock scoped{clock};
        testsupport::SimLine sim(
            std::make_unique<sim::Instrument>(sim::InstrumentKind::KELDA517, sim::InstrumentOptions{}));
        fw::qt::QtDesktop desk;
        fw::SetCurrentDesktop(&desk);
        double const s = ReadOut(sim.Path(), target, [](CTarvelDlg& d, const std::string& t) {
            // The file dialog and the box are answered by the desktop's own
            // widgets; here the routine is timed without them.
            (void)t;
            d.OpenComPort();
            std::vector<std::uint8_t> buf(32768);
            d.m_port.WriteByte(0x12);
            d.ReceiveBlock(buf.data(), 32768);
        });
        Report("Qt desktop (offscreen), virtual line", s, 0);
        fw::SetCurrentDesktop(nullptr);
    }
#endif
    return 0;
}
