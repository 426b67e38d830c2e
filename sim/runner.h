// Puts a device model on a pseudo-terminal: the model answers whoever opens
// the terminal's slave side, in real time.
#pragma once

#include "sim/device_model.h"

#include <functional>
#include <string>

namespace sim {

struct RunnerHooks {
    // The slave's path (e.g. "/dev/pts/3"), once it is ready to be opened.
    std::function<void(const std::string& slavePath)> onReady;
    // One line about the line itself (a host opened or closed it).
    std::function<void(const std::string&)> log;
};

// Opens a pseudo-terminal set to the model's line settings (as far as a
// pseudo-terminal keeps them), calls onReady, and runs the model until
// SIGINT, SIGTERM or SIGHUP. The master stays open while no host holds the
// slave, so hosts may open and close it any number of times; what the model
// sends while no host listens is lost, as on an unplugged cable.
// Returns 0 after a signal, or 1 with error set when the terminal cannot be made.
int RunOnPseudoTerminal(DeviceModel& model, const RunnerHooks& hooks, std::string* error);

} // namespace sim
