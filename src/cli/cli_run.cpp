#include "cli/cli_run.h"

#include "app/resource.h"
#include "app/tarvel_app.h"
#include "app/tarvel_dlg.h"
#include "cli/interrupt.h"
#include "cli/json_events.h"
#include "cli/output_staging.h"
#include "cli/port_hint.h"
#include "cli/pre_checks.h"
#include "cli/sim_process.h"
#include "desktop/console/console_desktop.h"
#include "desktop/console/terminal.h"
#include "operations/sernum_dlg.h"
#include "platform/deadline.h"
#include "transfer/control_bytes.h"
#include "platform/serial_trace.h"
#include "transfer/instream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

namespace cli {
namespace {

namespace fs = std::filesystem;

// The caption of the decoder board's preparation box, which asks the
// technician to connect the download adapter and power the board.
constexpr const char* kPreparationCaption = "IMPORTANT PREPARATIONS";

// The run's JSON events, with --json.
JsonEvents* g_json = nullptr;

void Complain(const std::string& text)
{
    if (g_json)
        g_json->Error(text);
    std::cerr << "tarvel-cli: " << text << "\n" << std::flush;
}

// "1 port was found", "2 ports were found".
std::string PortsFound(std::size_t n)
{
    return std::to_string(n) + (n == 1 ? " port was found" : " ports were found");
}

// The name a port is shown under: its path, and its friendly name when that
// says more.
std::string PortTitle(const SSerInfo& p)
{
    if (p.strFriendlyName.empty() || p.strFriendlyName == p.strDevicePath)
        return p.strDevicePath;
    return p.strDevicePath + " (" + p.strFriendlyName + ")";
}

// What an interrupted transfer leaves in the device, and what to do next.
std::string StateAfterCancel(const CommandSpec& c, int kind)
{
    if (kind == KIND_MPEG4DECODER && (c.buttonId == IDC_UPDATE_LINUX || c.buttonId == IDC_UPDATE_FIRMWARE))
        return "the decoder board's image is incomplete: run the download again";
    if (c.buttonId == IDC_UPDATE_EEPROM)
        return "the instrument's EEPROM is incomplete: run the update again";
    if (c.buttonId == IDC_UPDATE_BOOTROM)
        return "the instrument's boot area is incomplete: run the update again";
    return "the instrument's flash is incomplete: run the update again";
}

// The state of one run, shared by the dialog handlers.
class Job {
public:
    // checkAnswer: where --verify's extra read of the EEPROM goes.
    Job(const Options& options, std::string portPath, std::string portName, fw::ConsoleDesktop& desk,
        std::string checkAnswer)
        : m_o(options), m_portPath(std::move(portPath)), m_portName(std::move(portName)), m_desk(desk),
          m_checkAnswer(std::move(checkAnswer))
    {
    }

    // The main dialog's modal loop: the technician's part.
    void Drive(HWND dialog);
    // The serial-number dialog's modal loop.
    void EditSerialNumber(HWND dialog);

    bool Succeeded() const;
    // The command line named no usable port (exit status 2).
    bool UsageFailed() const { return m_usage; }
    // Ctrl-C stopped a transfer, which was then cancelled on the line.
    bool CancelledOnLine() const { return m_cancelled; }
    // Our own lines after the run, where we know more than the boxes said.
    void Explain() const;
    std::atomic<CTarvelDlg*> dialog{nullptr};

private:
    void ListPorts(const CTarvelDlg& dlg);
    void SelectDevice(CTarvelDlg& dlg, HWND window);
    int ChoosePort(CTarvelDlg& dlg);
    bool SelectPort(CTarvelDlg& dlg, HWND window);
    void Press(CTarvelDlg& dlg, HWND window, int id);
    void CancelOnLine(CTarvelDlg& dlg);
    void End(CTarvelDlg& dlg, HWND window);
    void RefuseUsage(const std::string& text);
    // --verify after a successful EEPROM command: reads the EEPROM once more
    // and compares it with what the command read or wrote.
    void Verify(CTarvelDlg& dlg, HWND window);
    bool NewBoxes(std::size_t since) const { return m_desk.Boxes().size() > since; }
    bool BoxShown(const std::string& text) const;

    const Options& m_o;
    std::string m_portPath, m_portName;
    fw::ConsoleDesktop& m_desk;
    std::string m_checkAnswer;
    bool m_failed = false;      // a step of our own failed and said so
    bool m_usage = false;       // the port options did not name a usable port
    bool m_cancelled = false;   // an interrupted transfer was cancelled on the line
    std::string m_usedPort;     // the device path of the port the command ran on
    bool m_listed = false;      // ports: the list was printed
    bool m_serialRead = false;  // serial-number: the dialog opened with the number read
    bool m_serialSent = false;  // serial-number NEW: "Update" took the number and ended the dialog
};

void Job::Drive(HWND window)
{
    CTarvelDlg& dlg = *static_cast<CTarvelDlg*>(window->object);
    dialog = &dlg;
    if (!m_o.sim.empty()) {
        // Our own simulator is not registered, yet it is no hardware.
        std::string const own = m_portPath;
        dlg.m_isSimulatedPort = [own](const std::string& path) { return path == own || plat::IsSimulatedPort(path); };
    }
    if (m_o.command->buttonId == 0) {
        ListPorts(dlg);
    } else if (!m_desk.Interrupted()) {
        SelectDevice(dlg, window);
        if (SelectPort(dlg, window) && !m_desk.Interrupted()) {
            Press(dlg, window, m_o.command->buttonId);
            if (m_o.verify && !m_desk.Interrupted() && Succeeded())
                Verify(dlg, window);
        }
        bool const refused = std::any_of(m_desk.Boxes().begin(), m_desk.Boxes().end(),
                                         [](const auto& box) { return box.caption == STAND_IN_CAPTION; }) &&
                             !m_o.yes;
        if (refused)
            Complain("nothing was sent: the stand-in download program goes to a port that is not simulated only "
                     "with --yes");
    }
    End(dlg, window);
}

void Job::ListPorts(const CTarvelDlg& dlg)
{
    std::size_t wName = 13, wPath = 11;
    for (const auto& p : dlg.m_aPorts) {
        wName = std::max(wName, p.strFriendlyName.size());
        wPath = std::max(wPath, p.strDevicePath.size());
    }
    auto row = [&](const std::string& i, const std::string& name, const std::string& path, const std::string& usb,
                   const std::string& desc) {
        std::string line = i + std::string(i.size() < 5 ? 5 - i.size() : 1, ' ');
        line += name + std::string(wName - name.size() + 2, ' ');
        line += path + std::string(wPath - path.size() + 2, ' ');
        line += usb + std::string(usb.size() < 5 ? 5 - usb.size() : 1, ' ');
        line += desc;
        m_desk.PrintLine(line);
    };
    if (dlg.m_aPorts.empty()) {
        m_desk.PrintLine("No serial ports found.");
    } else {
        if (!g_json)
            row("#", "friendly name", "device path", "USB", "description");
        for (std::size_t i = 0; i < dlg.m_aPorts.size() && g_json; ++i) {
            const SSerInfo& p = dlg.m_aPorts[i];
            g_json->Port(i, p.strFriendlyName, p.strDevicePath, p.bUsb != 0, p.strDescription);
        }
        for (std::size_t i = 0; i < dlg.m_aPorts.size() && !g_json; ++i) {
            const SSerInfo& p = dlg.m_aPorts[i];
            row(std::to_string(i), p.strFriendlyName, p.strDevicePath, p.bUsb ? "yes" : "no", p.strDescription);
        }
    }
    m_listed = true;
}

// Selects the model as the user would in the device list; the list offers
// only the first two models, so for the others the kind is set and its row
// of buttons applied, as the list's handler does for them.
void Job::SelectDevice(CTarvelDlg& dlg, HWND window)
{
    int const kind = m_o.Kind();
    HWND const list = fw::FindControl(window, IDC_DEVICE);
    if (kind >= 0 && list && kind < static_cast<int>(list->items.size())) {
        dlg.m_deviceList.SetCurSel(kind);
        dlg.SendMessage(WM_COMMAND, MakeCommand(IDC_DEVICE, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        return;
    }
    dlg.DeviceKind = kind;
    dlg.ShowDeviceButtons(kind);
    dlg.SetLogText("");
}

void Job::RefuseUsage(const std::string& text)
{
    Complain(text);
    std::cerr << kTryHelp << "\n" << std::flush;
    m_usage = true;
}

// The entry of the port table the command runs on, or -1 (said why): the
// port named by --port (added when discovery did not list it), entry N of
// --port-index, or the only port found.
int Job::ChoosePort(CTarvelDlg& dlg)
{
    std::size_t const found = dlg.m_aPorts.size();
    if (!m_portPath.empty()) {
        auto it = std::find_if(dlg.m_aPorts.begin(), dlg.m_aPorts.end(),
                               [&](const SSerInfo& p) { return p.strDevicePath == m_portPath; });
        if (it != dlg.m_aPorts.end())
            return static_cast<int>(it - dlg.m_aPorts.begin());
        SSerInfo entry;
        entry.strDevicePath = m_portPath;
        entry.strFriendlyName = m_portName.empty() ? m_portPath : m_portName;
        entry.strDescription = entry.strFriendlyName;
        dlg.m_aPorts.push_back(entry);
        dlg.m_portList.AddString(entry.strFriendlyName);
        return static_cast<int>(found);
    }
    if (m_o.portIndex) {
        if (static_cast<std::size_t>(*m_o.portIndex) < found)
            return *m_o.portIndex;
        RefuseUsage("there is no port " + std::to_string(*m_o.portIndex) + ": " + PortsFound(found) +
                    " (see 'tarvel-cli ports')");
        return -1;
    }
    if (found == 1)
        return 0;
    // A PC's built-in port is often the first one found and has no
    // instrument on it: with a choice, the technician makes it.
    if (found == 0) {
        RefuseUsage("no serial port was found; name one with --port PATH, or use --sim MODEL");
        return -1;
    }
    std::string list;
    for (std::size_t i = 0; i < found; ++i)
        list += "\n  " + std::to_string(i) + "  " + PortTitle(dlg.m_aPorts[i]);
    RefuseUsage(PortsFound(found) + "; choose one with --port PATH or --port-index N:" + list);
    return -1;
}

bool Job::SelectPort(CTarvelDlg& dlg, HWND window)
{
    int const index = ChoosePort(dlg);
    if (index < 0)
        return false;
    const SSerInfo& port = dlg.m_aPorts[static_cast<std::size_t>(index)];
    m_usedPort = port.strDevicePath;
    // Before anything is sent: where it goes, and what is expected there.
    m_desk.PrintLine("Port: " + PortTitle(port));
    m_desk.PrintLine(std::string("Device: ") + DeviceName(m_o.Kind()));

    std::size_t const boxes = m_desk.Boxes().size();
    HWND const combo = fw::FindControl(window, IDC_COMPORT);
    if (!fw::UserSelect(combo, index)) {
        dlg.m_portList.SetCurSel(index);
        dlg.SendMessage(WM_COMMAND, MakeCommand(IDC_COMPORT, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    }
    // The selection opens the port; a failure has shown its boxes (and logged
    // the system's reason), and the command would only show them again.
    if (NewBoxes(boxes) || !dlg.m_port.m_bReady) {
        if (std::string const hint = PortPermissionHint(m_usedPort); !hint.empty())
            Complain(hint);
        m_failed = true;
        return false;
    }
    return true;
}

// Presses the button, hidden or not (the window shows some commands only for
// models its device list does not offer), and waits until the command and
// any worker it started have ended.
void Job::Press(CTarvelDlg& dlg, HWND window, int id)
{
    HWND const button = fw::FindControl(window, id);
    dlg.SendMessage(WM_COMMAND, MakeCommand(static_cast<UINT>(id), BN_CLICKED), reinterpret_cast<LPARAM>(button));
    // A transfer that the interrupt stopped may already have ended on the
    // aborted port by the time the pump returns: whether one ran is known here.
    bool const started = dlg.WorkerRunning();
    m_desk.PumpUntil([&] { return !dlg.WorkerRunning() && !fw::HasQueued(); });
    if (m_desk.Interrupted()) {
        bool const transferring = started || dlg.WorkerRunning();
        dlg.StopWorker();
        m_desk.Pump();
        if (transferring)
            CancelOnLine(dlg);
    }
}

// A receiver left inside a transfer would take the next run's bytes as part
// of it: cancel the transfer as the protocol does, on the port opened again
// with the command's line settings.
void Job::CancelOnLine(CTarvelDlg& dlg)
{
    int const kind = m_o.Kind();
    bool const decoder = kind == KIND_MPEG4DECODER && m_o.command->buttonId != IDC_UPDATE_BOOTROM;
    dlg.CloseComPort();
    if (decoder)
        dlg.OpenComPortHighSpeed();
    else
        dlg.OpenComPort();
    if (!dlg.m_port.m_bReady)
        return;
    // A receiver in the middle of a block drops it after a second of silence
    // and asks for it again: the CAN bytes must come after that, not as block
    // data. A device that keeps talking is not waited for beyond a few seconds.
    constexpr std::uint16_t kQuietMs = 1100;
    plat::Deadline const most(5000);
    std::uint8_t b = 0;
    while (!most.Expired() && dlg.m_port.ReadByteTimeout(kQuietMs, &b) == 1) {
    }
    for (int i = 0; i < 3; ++i)
        dlg.m_port.WriteByte(tarvel::control::CAN);
    m_cancelled = true;
}

void Job::End(CTarvelDlg& dlg, HWND window)
{
    dlg.StopWorker();
    dlg.CloseComPort();
    m_desk.Pump();
    if (!fw::UserClick(fw::FindControl(window, IDC_EXIT)))
        dlg.EndDialog(IDOK);
}

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "" when a and b agree, else where and how much they differ.
std::string Difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    std::size_t first = SIZE_MAX, count = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size() && i < b.size() && a[i] == b[i])
            continue;
        first = std::min(first, i);
        ++count;
    }
    if (count == 0)
        return "";
    char text[120];
    std::snprintf(text, sizeof text, "first at offset 0x%04zX (%zu), %zu byte%s differ%s", first, first, count,
                  count == 1 ? "" : "s", count == 1 ? "s" : "");
    return text;
}

} // namespace

void Job::Verify(CTarvelDlg& dlg, HWND window)
{
    bool const afterRead = m_o.command->buttonId == IDC_READ_EEPROM;
    // The image the command stored, or the one it wrote.
    std::string const reference = afterRead ? m_desk.FileDialogs().front().path : m_o.argument;
    std::size_t const files = m_desk.FileDialogs().size();
    m_desk.PrintLine(afterRead ? "Reading the EEPROM a second time..." : "Reading the EEPROM back...");
    m_desk.AnswerFilesWith(m_checkAnswer);
    Press(dlg, window, IDC_READ_EEPROM);
    if (!Succeeded() || m_desk.FileDialogs().size() <= files || !m_desk.FileDialogs().back().chosen) {
        m_failed = true;
        return;
    }
    std::string const difference = Difference(FileBytes(reference), FileBytes(m_desk.FileDialogs().back().path));
    if (difference.empty()) {
        m_desk.PrintLine(afterRead ? "EEPROM verified: both reads agree" : "EEPROM verified");
        return;
    }
    m_failed = true;
    m_desk.PrintLine(afterRead ? "EEPROM reads differ: " + difference + "; nothing stored"
                               : "EEPROM differs from " + m_o.argument + ": " + difference);
}

void Job::EditSerialNumber(HWND window)
{
    HWND const edit = fw::FindControl(window, IDC_SERIAL_EDIT);
    if (!edit)
        return;
    m_serialRead = true;
    m_desk.PrintLine("Serial number: " + edit->text);
    if (m_o.argument.empty() || m_desk.Interrupted())
        return; // the desktop cancels the dialog
    fw::UserSetText(edit, m_o.argument);
    fw::UserClick(fw::FindControl(window, IDC_SERIAL_UPDATE));
    if (fw::IsWindow(window) && window->ended && window->result == IDOK) {
        m_serialSent = true;
        m_desk.PrintLine("Serial number sent: " + g_sernumDlg.m_strSerial.substr(0, 5));
    }
}

bool Job::BoxShown(const std::string& text) const
{
    return std::any_of(m_desk.Boxes().begin(), m_desk.Boxes().end(),
                       [&](const fw::ConsoleDesktop::BoxRecord& b) { return b.text == text; });
}

void Job::Explain() const
{
    if (m_desk.Interrupted() || m_usage)
        return;
    int const kind = m_o.Kind();
    bool const instrument = kind != KIND_MPEG4DECODER && kind != KIND_MPEG2DECODER;
    if (instrument && BoxShown("Communication Error"))
        Complain(std::string("no answer from a ") + DeviceName(kind) + " on " + m_usedPort + ": is one connected" +
                 " there and switched on, and is the model right (--device)?");
    if (m_o.command->use == FileUse::Output && BoxShown("Can't open File")) {
        std::string reason = "the system refused it";
        const std::string prefix = "Can't store the data: ";
        for (const auto& line : m_desk.Printed())
            if (line.rfind(prefix, 0) == 0)
                reason = line.substr(prefix.size());
        Complain(m_o.argument + " was not written: " + reason);
    }
}

bool Job::Succeeded() const
{
    if (m_failed || m_usage || m_desk.Interrupted())
        return false;
    bool success = false;
    for (const auto& box : m_desk.Boxes()) {
        if (IsSuccessText(box.text))
            success = true;
        else if (box.caption != kPreparationCaption && !(box.caption == STAND_IN_CAPTION && m_o.yes))
            return false;
    }
    const std::string name = m_o.command->name;
    if (name == "ports")
        return m_listed;
    if (name == "serial-number")
        return m_o.argument.empty() ? m_serialRead : m_serialSent;
    return success;
}

// The simulated device's name in the port list, as tarvel-sim lists itself.
std::string SimulatedPortName(const std::string& model, const std::string& path)
{
    std::string shortName = path;
    if (shortName.rfind("/dev/", 0) == 0)
        shortName.erase(0, 5);
    std::string upper = model;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return "Simulated " + upper + " (" + shortName + ")";
}

// Starts tarvel-sim for --sim, the simulator's own options passed on. On
// failure says why and sets *status (2 when it refused its command line).
std::unique_ptr<SimProcess> StartSimulator(const Options& o, const std::string& argv0, int* status)
{
    std::vector<std::string> args{SimProgram(argv0), "--model", o.sim, "--no-register"};
    args.insert(args.end(), o.simArgs.begin(), o.simArgs.end());
    std::string error;
    auto sim = SimProcess::Start(args, &error, status);
    if (!sim) {
        Complain("--sim " + o.sim + ": " + error);
        if (*status == 2)
            std::cerr << "try 'tarvel-sim --help' for the simulator's options\n";
    }
    return sim;
}

// How the console shows this run: a bar on a terminal unless --quiet, the
// preparation prompt waiting for Enter on a terminal unless --yes, and the
// command's image as the answer to its file dialog.
fw::ConsoleOptions ConsoleOptionsFor(const Options& o)
{
    fw::ConsoleOptions copt;
    bool const terminal = fw::IsTerminal(fw::StdStream::Err);
    copt.progressBar = !o.quiet && terminal;
    copt.progressLines = !o.quiet && !terminal;
    if (o.Kind() == KIND_MPEG4DECODER && o.command->buttonId != IDC_UPDATE_BOOTROM)
        copt.transferLabels = {"download program", "image"};
    else if (o.command->use == FileUse::Input)
        copt.transferLabels = {"image"};
    else
        copt.transferLabels = {"read-out"};
    copt.promptCaptions = {kPreparationCaption};
    copt.answerYes = o.yes;
    if (!o.yes && fw::IsTerminal(fw::StdStream::In))
        copt.waitForEnter = fw::WaitForEnter;
    if (o.command->use == FileUse::Input)
        copt.file = o.argument;
    return copt;
}

// --trace: the serial trace runs for the rest of the run.
class SerialTraceScope {
public:
    SerialTraceScope() = default;
    ~SerialTraceScope()
    {
        if (m_started)
            plat::StopSerialTrace();
    }
    SerialTraceScope(const SerialTraceScope&) = delete;
    SerialTraceScope& operator=(const SerialTraceScope&) = delete;

    bool Start(const std::string& path)
    {
        std::string reason;
        m_started = plat::StartSerialTrace(path, "tarvel-cli", &reason);
        if (!m_started)
            Complain("--trace " + path + ": " + reason);
        return m_started;
    }

private:
    bool m_started = false;
};

} // namespace

bool IsSuccessText(const std::string& text)
{
    return text == "Update successful!" || text == "EEPROM Data received" || text == "Cal Data received" ||
           text == "MeasProtocol received" || text.rfind("Downloading successful!", 0) == 0;
}

namespace {

int RunCommand(const Options& o, const std::string& argv0, fw::ConsoleEvents* events)
{
    std::mutex mutex; // guards desktop, job and staging against their end
    fw::ConsoleDesktop* desktop = nullptr;
    Job* job = nullptr;
    std::optional<OutputStaging> staging;
    std::atomic<bool> interrupted{false};
    // Stops a transfer from the watching thread: every wait of the console
    // ends, and the port's pending and later reads and writes fail at once.
    auto stop = [&] {
        interrupted = true;
        std::lock_guard lock(mutex);
        if (desktop)
            desktop->Interrupt();
        if (job)
            if (CTarvelDlg* dlg = job->dialog.load())
                dlg->m_port.Abort();
    };
    // A second interrupt ends the program at once: no half-written file stays.
    auto giveUp = [&] {
        std::lock_guard lock(mutex);
        if (staging)
            staging->Discard();
    };
    InterruptWatch watch(stop, giveUp);
    auto publish = [&](fw::ConsoleDesktop* d, Job* j) {
        std::lock_guard lock(mutex);
        desktop = d;
        job = j;
    };

    // What can be checked is checked before a simulator starts or a port opens.
    CheckBeforeRun(o);
    if (o.command->use == FileUse::Output) {
        std::lock_guard lock(mutex);
        staging.emplace(o.argument);
        if (!staging->Ready())
            throw Refusal("cannot write " + o.argument + ": " + staging->Failure());
    }
    SerialTraceScope trace;
    if (!o.trace.empty() && !trace.Start(o.trace))
        return 1;

    std::unique_ptr<SimProcess> sim;
    std::string portPath = o.port, portName;
    if (!o.sim.empty() && o.command->buttonId != 0) {
        int status = 1;
        sim = StartSimulator(o, argv0, &status);
        if (!sim)
            return status;
        portPath = sim->DevicePath();
        portName = SimulatedPortName(o.sim, portPath);
    }
    if (interrupted)
        return 1;

    // --verify's extra read goes to a private directory of its own, never
    // beside another run's.
    std::optional<OutputStaging> checkRead;
    if (o.verify)
        checkRead.emplace((fs::temp_directory_path() / "tarvel-eeprom-check.bin").string());

    fw::ConsoleOptions copt = ConsoleOptionsFor(o);
    copt.events = events;
    if (staging) {
        // The command writes into the private directory; what it prints names
        // the target's directory, where the file will be.
        copt.file = staging->DialogAnswer();
        copt.aliases = {{staging->PrivateDirectory(), staging->TargetDirectory()}};
    }
    // Our own bar shows the decoder image's progress.
    tarvel::InFile::SetDefaultProgressOutput(nullptr);

    bool ok = false, usage = false, cancelled = false;
    {
        fw::ConsoleDesktop desk(std::cout, std::cerr, copt);
        Job j(o, portPath, portName, desk, checkRead ? checkRead->DialogAnswer() : std::string());
        publish(&desk, &j);
        if (interrupted)
            desk.Interrupt();
        desk.OnDialog(IDD_TARVEL_DIALOG, [&](fw::ConsoleDesktop&, HWND w) { j.Drive(w); });
        desk.OnDialog(IDD_SERNUM, [&](fw::ConsoleDesktop&, HWND w) { j.EditSerialNumber(w); });

        CTarvelApp app;
        // A run for a named port lists the ports without opening them: a
        // probe, however short, would take another run's instrument from it
        // on a line of many (and a termios open raises DTR on the device).
        if (!portPath.empty())
            app.m_enumeratePorts = [](std::vector<SSerInfo>& ports, bool) { EnumerateSerialPorts(ports, false); };
        fw::RunApplication(app, desk);
        ok = j.Succeeded();
        usage = j.UsageFailed();
        cancelled = j.CancelledOnLine();
        desk.Flush();
        j.Explain();

        if (ok && staging) {
            std::string reason;
            if (!staging->Commit(&reason)) {
                Complain(o.argument + " was not written: " + reason);
                ok = false;
            }
        }
        publish(nullptr, nullptr);
    }
    if (usage)
        return 2;
    if (cancelled) {
        Complain("interrupted: the transfer was cancelled on the line (CAN CAN CAN) and the port closed");
        Complain(StateAfterCancel(*o.command, o.Kind()));
    } else if (interrupted) {
        Complain(std::string("interrupted; the port was closed") +
                 (staging ? "; " + o.argument + " was not written" : ""));
    }
    return ok ? 0 : 1;
}

} // namespace

int Run(const Options& o, const std::string& argv0)
{
    auto const start = std::chrono::steady_clock::now();
    std::optional<JsonEvents> json;
    if (o.json)
        json.emplace(std::cout);
    g_json = json ? &*json : nullptr;
    int const status = RunCommand(o, argv0, g_json);
    if (json) {
        auto const elapsed = std::chrono::steady_clock::now() - start;
        json->Result(o.command->name, status,
                     std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }
    g_json = nullptr;
    return status;
}

} // namespace cli
