// One run of tarvel-cli: the window's dialog on the console desktop, driven
// as a technician would drive it for one command.
#pragma once

#include "cli/cli_options.h"

#include <ostream>
#include <string>

namespace cli {

// Runs the command of options; returns the exit status (0 success, 1 error
// or nothing opened; usage errors are found before). argv0 helps to find
// the simulator.
int Run(const Options& options, const std::string& argv0);

// With --json: the error and result events of a command line refused with
// exit status 2.
void PrintUsageErrorJson(std::ostream& out, const std::string& message);

// Whether a box's text is the success message a command ends with.
bool IsSuccessText(const std::string& text);

} // namespace cli
