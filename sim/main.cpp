// tarvel-sim: a simulated instrument or decoder board on a pseudo-terminal.
//
//   tarvel-sim --model KELDA517 [options]
//
// The first line on standard output is the pseudo-terminal's path; then one
// line per event. Runs until SIGINT or SIGTERM.
#include "platform/serial_trace.h"
#include "platform/sim_registry.h"
#include "sim/models.h"
#include "sim/options.h"
#include "sim/runner.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<sim::OptionSpec> RunnerSpecs()
{
    return {
        {"model", "NAME", "the device: KELDA517, KELDA518, OSK740, OSK742 or MPEG4DECODER"},
        {"no-register", "", "do not list the simulated port in the tool's port discovery"},
        {"quiet", "", "print only the pseudo-terminal's path"},
        {"line-rate", "", "move bytes no faster than the model's baud rate, as a real line does"},
        {"trace", "FILE", "record every byte on the line, with times, in FILE (as tarvel-cli --trace)"},
        {"help", "", "show this help"},
    };
}

std::vector<sim::OptionSpec> AllSpecs()
{
    std::vector<sim::OptionSpec> specs = RunnerSpecs();
    for (auto& spec : sim::ModelOptionSpecs())
        specs.push_back(spec);
    return specs;
}

void PrintHelp()
{
    std::printf("Usage: tarvel-sim --model NAME [options]\n"
                "Simulates a device on a pseudo-terminal. The first line printed is the path to open;\n"
                "SIGINT or SIGTERM ends the simulation.\n\nOptions:\n%s",
                sim::FormatOptionHelp(AllSpecs()).c_str());
}

void PrintLine(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Lists the terminal in the tool's port discovery as "Simulated KELDA517 (pts/3)".
// Returns the path registered, or empty (with a warning) when that failed.
std::string Register(const sim::DeviceModel& model, const std::string& path)
{
    std::string shortName = path;
    if (shortName.rfind("/dev/", 0) == 0)
        shortName.erase(0, 5);
    std::string const description = "Simulated " + model.ModelName();
    std::string error;
    if (!plat::RegisterSimulatedPort(path, description + " (" + shortName + ")", description, &error)) {
        std::fprintf(stderr, "tarvel-sim: not listed among the ports: %s\n", error.c_str());
        return {};
    }
    return path;
}

// The model's line settings as the trace describes port settings.
plat::DCB LineDcb(const sim::LineSettings& line)
{
    plat::DCB dcb;
    dcb.BaudRate = line.baud;
    dcb.ByteSize = static_cast<plat::BYTE>(line.dataBits);
    dcb.Parity = line.parity == 'E' ? plat::EVENPARITY : line.parity == 'O' ? plat::ODDPARITY : plat::NOPARITY;
    dcb.StopBits = line.stopBits == 2 ? plat::TWOSTOPBITS : plat::ONESTOPBIT;
    dcb.flags = 0x1u; // binary, no flow control, DTR and RTS off
    return dcb;
}

} // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<sim::DeviceModel> model;
    sim::OptionValues options;
    try {
        options = sim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), AllSpecs());
        if (options.Has("help")) {
            PrintHelp();
            return 0;
        }
        if (!options.Has("model"))
            throw sim::UsageError("--model NAME is required");
        sim::ModelEnvironment env;
        if (!options.Has("quiet"))
            env.log = PrintLine;
        model = sim::MakeModel(options.Get("model"), options, env);
    } catch (const sim::UsageError& e) {
        std::fprintf(stderr, "tarvel-sim: %s\nTry 'tarvel-sim --help'.\n", e.what());
        return 2;
    }

    std::string error;
    if (options.Has("trace") && !plat::StartSerialTrace(options.Get("trace"), "tarvel-sim", &error)) {
        std::fprintf(stderr, "tarvel-sim: --trace %s: %s\n", options.Get("trace").c_str(), error.c_str());
        return 1;
    }
    bool const registerPort = !options.Has("no-register");
    std::string registered;
    std::unique_ptr<plat::PortTrace> trace;
    sim::RunnerHooks hooks;
    hooks.onReady = [&](const std::string& path) {
        if (plat::SerialTraceActive()) {
            trace = std::make_unique<plat::PortTrace>(path + " (simulated " + model->ModelName() + ")");
            trace->Settings(LineDcb(model->Line()));
            hooks.onReceived = [&](const std::uint8_t* data, std::size_t n) { trace->Received(data, n); };
            hooks.onSent = [&](const std::uint8_t* data, std::size_t n) { trace->Sent(data, n); };
        }
        // Listed before the path is printed: a caller that waits for the path
        // and then looks for the port must find it.
        if (registerPort)
            registered = Register(*model, path);
        PrintLine(path);
    };
    hooks.lineRate = options.Has("line-rate");
    bool const quiet = options.Has("quiet");
    hooks.log = [&](const std::string& text) {
        if (trace)
            trace->Event("HOST", text);
        if (!quiet)
            PrintLine(text);
    };
    int const rc = sim::RunOnPseudoTerminal(*model, hooks, &error);
    trace.reset();
    plat::StopSerialTrace();
    if (!registered.empty())
        plat::UnregisterSimulatedPort(registered);
    if (rc != 0)
        std::fprintf(stderr, "tarvel-sim: %s\n", error.c_str());
    return rc;
}
