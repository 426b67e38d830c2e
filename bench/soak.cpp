// A long shift: many updates in a row, and whether the tool grows.
//
//   bench_soak [COUNT [cli|dialog]]      (default 200, both parts)
//
// Part 1, tarvel-cli's loop: COUNT runs of tarvel-cli's own Run in this one
// process, each against a simulated device that tarvel-sim puts on a
// pseudo-terminal (real termios, real time), in turn: update-firmware
// (KELDA517, 64 KiB), read-eeprom and update-eeprom (KELDA518), serial-number
// NEW (KELDA517) and update-linux (MPEG4DECODER).
// Part 2, the window kept open: one main dialog on the script desktop does
// COUNT operations of the same kinds against simulated devices on virtual
// lines, selecting the port and the model as a technician would.
// Each part prints the resident memory and the open file descriptors of this
// process at its start, its middle and its end, and its failures (expected 0).
#include "app/tarvel_dlg.h"
#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "desktop/script/script_desktop.h"
#include "operations/sernum_dlg.h"
#include "platform/virtual_line.h"
#include "sim/decoder_board.h"
#include "sim/instrument.h"
#include "transfer/instream.h"
#include "support/sim_line.h"
#include "support/temp_dir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

long ResidentKiB()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int OpenFds()
{
    int n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it)
        ++n;
    return n - 1; // the directory's own descriptor
}

void Sample(const char* part, const char* when, int done)
{
    std::printf("%-7s %-6s after %3d operations: RSS %6ld KiB, open fds %d\n", part, when, done, ResidentKiB(),
                OpenFds());
    std::fflush(stdout);
}

void WriteFile(const fs::path& p, std::size_t size, char fill)
{
    std::ofstream(p, std::ios::binary) << std::string(size, fill);
}

// ------------------------------------------------------------ part 1

std::vector<std::string> CliArgs(int op, const fs::path& dir)
{
    switch (op % 5) {
    case 0:
        return {"--sim", "KELDA517", "--quiet", "update-firmware", (dir / "firmware.bin").string()};
    case 1:
        return {"--sim", "KELDA518", "--quiet", "read-eeprom", (dir / "eeprom.bin").string()};
    case 2:
        return {"--sim", "KELDA518", "--quiet", "update-eeprom", (dir / "eeprom.bin").string()};
    case 3:
        return {"--sim", "KELDA517", "--quiet", "serial-number", std::to_string(10000 + op)};
    default:
        return {"--sim", "MPEG4DECODER", "--quiet", "--yes", "update-linux", (dir / "tlv_vmlinux.bin").string()};
    }
}

int CliLoop(int count, const fs::path& dir, const std::string& argv0)
{
    WriteFile(dir / "firmware.bin", 65536, 'f');
    WriteFile(dir / "tlv_vmlinux.bin", 100000, 'k');
    int failures = 0;
    std::ostringstream sink; // what the runs print: kept short by clearing
    std::streambuf* const out = std::cout.rdbuf(sink.rdbuf());
    for (int op = 0; op < count; ++op) {
        if (op == 0 || op == count / 2) {
            std::cout.rdbuf(out);
            Sample("cli", op == 0 ? "start" : "middle", op);
            std::cout.rdbuf(sink.rdbuf());
        }
        int status = 1;
        try {
            status = cli::Run(cli::ParseCommandLine(CliArgs(op, dir)), argv0);
        } catch (const std::exception& e) {
            std::cerr << "bench_soak: " << e.what() << "\n";
        }
        if (status != 0) {
            ++failures;
            std::cerr << "bench_soak: cli operation " << op << " failed:\n" << sink.str() << "\n";
        }
        sink.str({});
    }
    std::cout.rdbuf(out);
    Sample("cli", "end", count);
    return failures;
}

// ------------------------------------------------------------ part 2

// Two devices on virtual lines: an instrument that changes with the
// operation's model, and the decoder board.
int DialogLoop(int count, const fs::path& dir)
{
    plat::VirtualClock clock{0};
    plat::ScopedClock useClock(clock);
    tarvel::InFile::SetDefaultProgressOutput(nullptr); // the decoder image's progress line
    std::unique_ptr<testsupport::SimLine> instrument, board;
    auto newInstrument = [&](sim::InstrumentKind kind) {
        instrument = std::make_unique<testsupport::SimLine>(std::make_unique<sim::Instrument>(kind, sim::InstrumentOptions{}));
    };
    auto newBoard = [&] {
        sim::DecoderBoardOptions o;
        o.log = nullptr;
        board = std::make_unique<testsupport::SimLine>(std::make_unique<sim::DecoderBoard>(o));
    };
    newInstrument(sim::InstrumentKind::KELDA517);
    newBoard();
    WriteFile(dir / "firmware.bin", 65536, 'f');
    WriteFile(dir / "tlv_vmlinux.bin", 100000, 'k');

    fw::ScriptDesktop desk;
    CTarvelDlg dlg;
    dlg.m_enumeratePorts = [&](std::vector<SSerInfo>& ports, bool) {
        ports = {SSerInfo{instrument->Path(), "COM1", "Instrument (COM1)", 0, ""},
                 SSerInfo{board->Path(), "COM2", "Decoder board (COM2)", 0, ""}};
    };
    g_pMainDlg = &dlg;
    desk.Open(dlg);

    auto idle = [&] {
        return !desk.Visible(IDC_PROGRESS) && !dlg.WorkerRunning();
    };
    // A fresh device comes on a new line: the port list follows, as after
    // plugging the cable into another adapter.
    auto select = [&](int port, int kind) {
        dlg.CloseComPort();
        dlg.m_aPorts[0].strDevicePath = instrument->Path();
        dlg.m_aPorts[1].strDevicePath = board->Path();
        dlg.m_nPortIndex = port;
        dlg.DeviceKind = kind;
        dlg.ShowDeviceButtons(kind);
    };
    auto press = [&](int button) { dlg.SendMessage(WM_COMMAND, MakeCommand(button, BN_CLICKED), 0); };

    int failures = 0;
    for (int op = 0; op < count; ++op) {
        if (op == 0 || op == count / 2)
            Sample("dialog", op == 0 ? "start" : "middle", op);
        std::size_t const boxes = desk.Boxes().size();
        std::string expected;
        int button = 0;
        switch (op % 5) {
        case 0:
            newInstrument(sim::InstrumentKind::KELDA517);
            select(0, KIND_KELDA517);
            desk.ExpectFile((dir / "firmware.bin").string());
            expected = "Update successful!";
            button = IDC_UPDATE_FIRMWARE;
            break;
        case 1:
            newInstrument(sim::InstrumentKind::KELDA518);
            select(0, KIND_KELDA518);
            desk.ExpectFile((dir / "eeprom.bin").string());
            expected = "EEPROM Data received";
            button = IDC_READ_EEPROM;
            break;
        case 2:
            select(0, KIND_KELDA518);
            desk.ExpectFile((dir / "eeprom.bin").string());
            expected = "Update successful!";
            button = IDC_UPDATE_EEPROM;
            break;
        case 3:
            newInstrument(sim::InstrumentKind::KELDA517);
            select(0, KIND_KELDA517);
            desk.OnDialog(IDD_SERNUM, [op](fw::ScriptDesktop& d, HWND) {
                d.SetText(IDC_SERIAL_EDIT, std::to_string(10000 + op));
                d.Click(IDC_SERIAL_UPDATE);
            });
            button = IDC_EDIT_SERIALNUMBER;
            break;
        default:
            newBoard();
            select(1, KIND_MPEG4DECODER);
            desk.ExpectBox({}); // the preparation box
            desk.ExpectFile((dir / "tlv_vmlinux.bin").string());
            expected = "Downloading successful!\r\nRemove the <Serial Downloader Box> from the board\r\n"
                       "and restart the MPEG-4-Decoder to apply the update!";
            button = IDC_UPDATE_LINUX;
            break;
        }
        if (!expected.empty())
            desk.ExpectBox(expected);
        press(button);
        desk.PumpUntil(idle, std::chrono::seconds(120));
        bool ok = idle();
        if (!expected.empty()) {
            auto const& shown = desk.Boxes();
            ok = ok && shown.size() > boxes && shown.back().text == expected;
        }
        if (!ok) {
            ++failures;
            std::cerr << "bench_soak: dialog operation " << op << " failed\n";
        }
    }
    Sample("dialog", "end", count);
    dlg.CloseComPort();
    desk.Finish(dlg);
    g_pMainDlg = nullptr;
    for (const std::string& p : desk.Problems())
        std::cerr << "bench_soak: " << p << "\n";
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    int const count = argc > 1 ? std::atoi(argv[1]) : 200;
    testsupport::TempDir scratch("tarvel-soak-");
    fs::path const dir = scratch.Path();
    if (dir.empty())
        return 1;
    std::string const part = argc > 2 ? argv[2] : "";
    std::string const cliPath = TARVEL_CLI_PATH; // tarvel-sim is found beside it
    int cliFailures = 0, dialogFailures = 0;
    auto t0 = std::chrono::steady_clock::now();
    if (part != "dialog") {
        cliFailures = CliLoop(count, dir, cliPath);
        std::printf("cli     %d operations in %.1f s, failures: %d\n", count,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cliFailures);
    }
    t0 = std::chrono::steady_clock::now();
    if (part != "cli") {
        dialogFailures = DialogLoop(count, dir);
        std::printf("dialog  %d operations in %.1f s, failures: %d\n", count,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), dialogFailures);
    }
    return cliFailures + dialogFailures == 0 ? 0 : 1;
}
