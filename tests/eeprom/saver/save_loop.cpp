// The tool as the kill test runs it: saves generations of an EEPROM image or
// a calibration report from a simulated KELDA518 into one file, through the
// buttons and the file dialog, as a technician would.
//
//   eeprom_save_loop eeprom|report PATH FIRST [forever]
//
// Saves generation FIRST, writes one byte to standard output, and with
// "forever" goes on with FIRST+1, FIRST+2, ... until it is killed.
#include "generations.h"

#include "app/tarvel_dlg.h"
#include "desktop/script/script_desktop.h"
#include "platform/virtual_line.h"
#include "sim/instrument.h"
#include "support/sim_line.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

void SaveOnce(bool report, const std::string& path, std::uint32_t gen)
{
    plat::VirtualClock clock{0};
    plat::ScopedClock useClock(clock);
    sim::InstrumentOptions options;
    if (report)
        options.calibration = generations::Content(true, gen);
    else
        options.eeprom = generations::Content(false, gen);
    testsupport::SimLine sim(std::make_unique<sim::Instrument>(sim::InstrumentKind::KELDA518, options));
    fw::ScriptDesktop desk;
    CTarvelDlg dlg;
    dlg.m_enumeratePorts = [&](std::vector<SSerInfo>& ports, bool) {
        ports = {SSerInfo{sim.Path(), "COM1", "Simulated KELDA518 (COM1)", 0, ""}};
    };
    g_pMainDlg = &dlg;
    desk.Open(dlg);
    dlg.DeviceKind = KIND_KELDA518;
    desk.ExpectFile(path);
    dlg.SendMessage(WM_COMMAND, MakeCommand(report ? IDC_CALIBRATION : IDC_READ_EEPROM, BN_CLICKED), 0);
    dlg.CloseComPort();
    desk.Finish(dlg);
    g_pMainDlg = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    bool const report = std::string(argv[1]) == "report";
    std::string const path = argv[2];
    auto gen = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    bool const forever = argc > 4 && std::string(argv[4]) == "forever";
    SaveOnce(report, path, gen);
    char const done = 1;
    if (::write(1, &done, 1) != 1)
        return 1;
    while (forever)
        SaveOnce(report, path, ++gen);
    return 0;
}
