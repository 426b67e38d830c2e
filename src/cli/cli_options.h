// tarvel-cli's command line: the options, the commands and the buttons they
// press.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// What a command does with its argument.
enum class FileUse {
    None,   // no file (ports, serial-number)
    Input,  // an image the command reads
    Output, // a file the command writes
};

struct CommandSpec {
    const char* name;
    const char* argument; // "FILE", "[NEW]" or "" for the usage text
    const char* button;   // the button's text in the window, for the usage text
    int buttonId;         // 0: no button (ports)
    FileUse use;
    int forcedKind; // the device model the command belongs to, or -1
};

// Every command, in the order the usage text lists them.
const std::vector<CommandSpec>& Commands();
const CommandSpec* FindCommand(const std::string& name);

// The device models by name, numbered as the window's device list and
// commands number them; -1 for an unknown name.
int DeviceKindByName(const std::string& name);
const char* DeviceName(int kind);

struct Options {
    std::string port;           // --port PATH
    std::optional<int> portIndex; // --port-index N
    std::string device;         // --device MODEL as given
    std::string sim;            // --sim MODEL
    std::vector<std::string> simArgs; // --sim-arg=...
    std::string trace;          // --trace FILE: record the serial line there
    bool json = false;          // --json: events as JSON lines on standard output
    bool verify = false;        // --verify: read the EEPROM (again) and compare
    bool yes = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    const CommandSpec* command = nullptr;
    std::string argument; // FILE or NEW; empty when none

    // The device model the run selects: the command's own, else --device,
    // else the simulated model, else KELDA517.
    int Kind() const;
};

// A command line the program cannot run; the message is meant for the user.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line whose file or value the command cannot use; the message
// states the rule, and no help text follows it.
class Refusal : public UsageError {
public:
    using UsageError::UsageError;
};

// Parses args (without the program's name). Options may come before or after
// the command; "--name VALUE" and "--name=VALUE" both work; "--" ends the
// options. Throws UsageError.
Options ParseCommandLine(const std::vector<std::string>& args);

// The second line of every usage error.
constexpr const char* kTryHelp = "try 'tarvel-cli --help'";

// The usage text (ends with a line end).
std::string UsageText();

// "tarvel-cli 1.5" (ends with a line end).
std::string VersionText();

// The models tarvel-sim can play, as --sim takes them.
const std::vector<std::string>& SimulatedModels();

} // namespace cli
