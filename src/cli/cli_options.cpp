/*
 * Parses tarvel-cli's arguments into Options and holds the table of commands those arguments can
 * name. ParseCommandLine splits the arguments into options and plain words, and SetOption applies
 * each option. Check then resolves the first word through FindCommand and rejects combinations the
 * run cannot use, throwing UsageError with a message for the user. Device models are looked up by
 * their upper-case names in the shared model table, and Options::Kind settles which model a run
 * addresses. UsageText builds the help from the same command table, so each command appears there
 * just as it is parsed.
 */
#include "cli/cli_options.h"

#include "app/device_models.h"
#include "app/tarvel_dlg.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {
namespace {

// Lets model names given in any case compare equal to the upper-case names of the model table and
// of SimulatedModels.
std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The names of the models that pass keep, as "A, B or C".
template <typename Keep>
std::string ModelNames(Keep keep)
{
    std::vector<std::string> names;
    for (int kind = 0; kind < tarvel::ModelCount(); ++kind)
        if (keep(tarvel::ModelOf(kind)))
            names.push_back(tarvel::ModelOf(kind).name);
    std::string text;
    // With three kept names A, B and C this gives 'A', then ', B', then ' or C', making 'A, B or
    // C'. Two names give 'A or B', and none gives an empty string.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

int ParseIndex(const std::string& text)
{
    // At most six digits, so std::stoi neither overflows an int nor throws. Signs, spaces and the
    // empty string are refused.
    bool const digits = !text.empty() && text.size() <= 6 &&
                        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits)
        throw UsageError("--port-index: '" + text + "' is not a port number (0, 1, ...)");
    return std::stoi(text);
}

// Options that take a value.
bool TakesValue(const std::string& name)
{
    // Options not listed here are flags. ParseCommandLine refuses '=' on them, and for these it
    // consumes the next argument when no '=' is given.
    return name == "port" || name == "port-index" || name == "device" || name == "sim" || name == "sim-arg" ||
           name == "trace";
}

void SetOption(Options& o, const std::string& name, const std::string& value)
{
    // Each branch stores one option. An empty --trace value, as in --trace=, is refused, and an
    // unknown name throws at the end.
    if (name == "port")
        o.port = value;
    else if (name == "port-index")
        o.portIndex = ParseIndex(value);
    else if (name == "device")
        o.device = value;
    else if (name == "sim")
        o.sim = value;
    else if (name == "sim-arg")
        o.simArgs.push_back(value);
    else if (name == "trace" && value.empty())
        throw UsageError("--trace needs a FILE");
    else if (name == "trace")
        o.trace = value;
    else if (name == "json")
        o.json = true;
    else if (name == "verify")
        o.verify = true;
    else if (name == "yes")
        o.yes = true;
    else if (name == "quiet")
        o.quiet = true;
    else if (name == "help")
        o.help = true;
    else if (name == "version")
        o.version = true;
    else
        throw UsageError("unknown option --" + name);
}

void Check(Options& o, const std::vector<std::string>& words)
{
    // Help and version need no command, so nothing else on the line is checked.
    if (o.help || o.version)
        return;
    if (words.empty())
        throw UsageError("no command given");
    o.command = FindCommand(words[0]);
    if (!o.command)
        throw UsageError("unknown command '" + words[0] + "'");
    std::string const arg(o.command->argument);
    // A command without an argument takes only its name, and one with FILE or [NEW] takes one word
    // more. words[most] is the first word too many.
    std::size_t const most = arg.empty() ? 1 : 2;
    if (words.size() > most)
        throw UsageError(std::string(o.command->name) + ": unexpected argument '" + words[most] + "'");
    // [NEW] stays optional; only FILE must be present.
    if (arg == "FILE" && words.size() < 2)
        throw UsageError(std::string(o.command->name) + " needs a FILE");
    if (words.size() == 2) {
        o.argument = words[1];
        // An explicitly empty word, as in read-eeprom "", is refused rather than taken as no
        // argument.
        if (o.argument.empty())
            throw UsageError(std::string(o.command->name) + ": the " + arg + " is empty");
    }
    // For example, --port COM3 together with --sim KELDA517 counts two and is refused. Giving none
    // of them is allowed here.
    int const portChoices = int(!o.port.empty()) + int(o.portIndex.has_value()) + int(!o.sim.empty());
    if (portChoices > 1)
        throw UsageError("--port, --port-index and --sim each choose the port; give only one");
    if (!o.simArgs.empty() && o.sim.empty())
        throw UsageError("--sim-arg needs --sim MODEL");
    if (!o.sim.empty()) {
        const auto& models = SimulatedModels();
        // The check runs against SimulatedModels, not the full model table. So a model absent from
        // that list is refused here even when --device would know it.
        if (std::find(models.begin(), models.end(), Upper(o.sim)) == models.end()) {
            std::string names;
            for (const auto& m : models)
                names += (names.empty() ? "" : ", ") + m;
            throw UsageError("--sim: there is no simulated model '" + o.sim + "' (" + names + ")");
        }
    }
    if (!o.device.empty() && DeviceKindByName(o.device) < 0)
        throw UsageError("unknown device model '" + o.device + "' (" +
                         ModelNames([](const tarvel::DeviceModel&) { return true; }) + ")");
    // update-linux and update-rootfs belong to the MPEG4DECODER, so a --device naming another
    // model contradicts them.
    int const forced = o.command->forcedKind;
    if (forced >= 0 && !o.device.empty() && DeviceKindByName(o.device) != forced)
        throw UsageError(std::string(o.command->name) + " is a command of the " + DeviceName(forced) + ", not of the " +
                         Upper(o.device));
    // The EEPROM commands know the EEPROM of some models only; for the others
    // the dialog's command would end without a word.
    int const kind = o.Kind();
    // The kind computed just above is a known model, because an unknown --device was refused
    // earlier and Kind passes over an unknown --sim.
    bool const eeprom = o.command->buttonId == IDC_READ_EEPROM || o.command->buttonId == IDC_UPDATE_EEPROM;
    if (o.verify && !eeprom)
        throw UsageError("--verify is for read-eeprom and update-eeprom");
    auto const hasEeprom = [](const tarvel::DeviceModel& model) { return model.eeprom != nullptr; };
    // For example, read-eeprom for a model whose table entry has no EEPROM description is refused,
    // and the message names the models that have one.
    if (eeprom && !hasEeprom(tarvel::ModelOf(kind)))
        throw UsageError(std::string(o.command->name) + ": the " + DeviceName(kind) +
                         " has no EEPROM that the tool knows (" + ModelNames(hasEeprom) + ")");
}

} // namespace

const std::vector<CommandSpec>& Commands()
{
    // update-rootfs presses the same button as update-firmware but is tied to the MPEG4DECODER.
    // ports has no button and is told apart by its buttonId of 0.
    static const std::vector<CommandSpec> commands = {
        {"ports", "", "", 0, FileUse::None, -1},
        {"update-firmware", "FILE", "Update Firmware", IDC_UPDATE_FIRMWARE, FileUse::Input, -1},
        {"update-bootrom", "FILE", "Update Bootrom", IDC_UPDATE_BOOTROM, FileUse::Input, -1},
        {"read-eeprom", "FILE", "ReadEEProm", IDC_READ_EEPROM, FileUse::Output, -1},
        {"update-eeprom", "FILE", "UpdateEEProm", IDC_UPDATE_EEPROM, FileUse::Input, -1},
        {"calibration", "FILE", "CalibrationValues", IDC_CALIBRATION, FileUse::Output, -1},
        {"meas-protocol", "FILE", "MeasProtocol", IDC_MEAS_PROTOCOL, FileUse::Output, -1},
        {"serial-number", "[NEW]", "EditSerialnumber", IDC_EDIT_SERIALNUMBER, FileUse::None, -1},
        {"update-linux", "FILE", "Update LINUX", IDC_UPDATE_LINUX, FileUse::Input, KIND_MPEG4DECODER},
        {"update-rootfs", "FILE", "Update Firmware", IDC_UPDATE_FIRMWARE, FileUse::Input, KIND_MPEG4DECODER},
    };
    return commands;
}

const CommandSpec* FindCommand(const std::string& name)
{
    // Names match exactly, case included. The returned pointer stays valid for the whole program
    // because the table is a function-local static.
    for (const auto& c : Commands())
        if (name == c.name)
            return &c;
    return nullptr;
}

int DeviceKindByName(const std::string& name)
{
    const tarvel::DeviceModel* model = tarvel::FindModel(Upper(name));
    return model ? model->kind : -1;
}

const char* DeviceName(int kind) { return tarvel::ModelOf(kind).name; }

const std::vector<std::string>& SimulatedModels()
{
    // The names are stored in upper case so that Check can compare them with Upper of the given
    // --sim.
    static const std::vector<std::string> models{"KELDA517", "KELDA518", "OSK740", "OSK742", "MPEG4DECODER"};
    return models;
}

std::string VersionText() { return std::string("tarvel-cli ") + TARVEL_VERSION + "\n"; }

int Options::Kind() const
{
    // For example, update-linux yields the MPEG4DECODER whatever else is given, read-eeprom --sim
    // OSK740 yields OSK740's kind, and with no model options the result is KELDA517.
    if (command && command->forcedKind >= 0)
        return command->forcedKind;
    if (!device.empty())
        return DeviceKindByName(device);
    if (!sim.empty() && DeviceKindByName(sim) >= 0)
        return DeviceKindByName(sim);
    return KIND_KELDA517;
}

Options ParseCommandLine(const std::vector<std::string>& args)
{
    Options o;
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Anything not starting with '-', a lone '-', and everything after '--' count as words, so
        // a file whose name starts with a dash can follow '--'.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            words.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "-h") {
            o.help = true;
            continue;
        }
        // Apart from -h, single-dash options are refused.
        if (a.rfind("--", 0) != 0)
            throw UsageError("unknown option " + a);
        std::string name = a.substr(2), value;
        std::size_t const eq = name.find('=');
        bool const inlineValue = eq != std::string::npos;
        // With '=' the value is kept even when empty, so --port= reaches SetOption with an empty
        // path.
        if (inlineValue) {
            value = name.substr(eq + 1);
            name.erase(eq);
        }
        if (TakesValue(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    throw UsageError("--" + name + " needs a value");
                value = args[++i];
            }
        } else if (inlineValue) {
            throw UsageError("--" + name + " takes no value");
        }
        SetOption(o, name, value);
    }
    // Only now, with every option known, can Check weigh the choices against the command.
    Check(o, words);
    return o;
}

std::string UsageText()
{
    std::string text =
        "Usage: tarvel-cli [OPTIONS] COMMAND [ARG]\n"
        "Runs one command of the service tool on a serial port, as the window would.\n"
        "\n"
        "Options:\n"
        "  --port PATH        the serial device to use (/dev/ttyUSB0, COM3, a pseudo-terminal)\n"
        "  --port-index N     entry N of the discovered port list, as `ports` prints it\n"
        "                     (without a port option the one port found is used; with none or\n"
        "                     several found, name one)\n"
        "  --device MODEL     KELDA517 (default), KELDA518, MPEG2DECODER, MPEG4DECODER, OSK742, OSK740\n"
        "  --sim MODEL        start a simulated device of that model on a pseudo-terminal and use it\n"
        "                     (the simulator's own options may follow as --sim-arg=...)\n"
        "  --yes              answer the decoder board's preparation prompt at once, and send the\n"
        "                     built-in stand-in download program to a port that is not simulated\n"
        "  --quiet            no progress bar\n"
        "  --json             one JSON object per event on standard output, and nothing else there\n"
        "  --verify           read-eeprom: read twice and store the image only when both reads agree;\n"
        "                     update-eeprom: read the EEPROM back and compare it with FILE\n"
        "  --trace FILE       record every byte on the serial line, with times and port settings, in FILE\n"
        "  --help             show this text\n"
        "  --version          show the version\n"
        "\n"
        "Commands:\n";
    for (const auto& c : Commands()) {
        std::string left = std::string("  ") + c.name;
        if (*c.argument)
            left += std::string(" ") + c.argument;
        std::string right;
        if (c.buttonId == 0)
            right = "the discovered ports: index, friendly name, device path, USB or not, description";
        else if (std::string(c.name) == "serial-number")
            right = "read it; with NEW, set it (\"EditSerialnumber\", then \"Update\")";
        else
            right = std::string("\"") + c.button + "\"" + (c.forcedKind >= 0 ? " of the MPEG4DECODER" : "");
        // The left column is padded to 26 characters, or to two spaces past a longer entry. For
        // example, '  update-firmware FILE' is 22 characters long and gets four spaces.
        left.resize(std::max<std::size_t>(left.size() + 2, 26), ' ');
        text += left + right + "\n";
    }
    text += "\n"
            "Exit status: 0 when the command ends with its success message, 1 when it ends with an\n"
            "error or nothing could be opened, 2 for a usage error.\n";
    return text;
}

} // namespace cli
