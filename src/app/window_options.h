// The window program's command line, the same on every desktop:
//   tarvel [--device MODEL] [--trace FILE]
// --device starts the window with that model selected (its buttons, its name
// in the title); --trace records the serial line in FILE (serial_trace.h).
#pragma once

#include <string>
#include <vector>

struct WindowOptions {
    int kind = 0; // KIND_KELDA517
    std::string trace;
};

// Parses args (without the program's name; a toolkit has taken its own).
// False with a message for the user when the window cannot use them.
bool ParseWindowOptions(const std::vector<std::string>& args, WindowOptions* options, std::string* error);

// Runs the application object's window with options on the desktop in force
// (RunApplication), the trace around it; the exit status, or 1 when the
// trace file cannot be made (error says why).
class CTarvelApp;
namespace fw {
class Desktop;
}
int RunWindow(CTarvelApp& app, fw::Desktop& desktop, const WindowOptions& options, std::string* error);
