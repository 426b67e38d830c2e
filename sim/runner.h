// Puts a device model on a pseudo-terminal: the model answers whoever opens
// the terminal's slave side, in real time.
#pragma once

#include "sim/device_model.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

struct RunnerHooks {
    // The slave's path (e.g. "/dev/pts/3"), once it is ready to be opened.
    std::function<void(const std::string& slavePath)> onReady;
    // One line about the line itself (a host opened or closed it).
    std::function<void(const std::string&)> log;
    // Bytes as they pass: read from the host, and written to it.
    std::function<void(const std::uint8_t*, std::size_t)> onReceived;
    std::function<void(const std::uint8_t*, std::size_t)> onSent;
    // Moves the bytes no faster than a real line at the model's settings
    // would (start bit, data bits, parity bit, stop bits each); false: as
    // fast as the pseudo-terminal goes.
    bool lineRate = false;
};

// Opens a pseudo-terminal set to the model's line settings (as far as a
// pseudo-terminal keeps them), calls onReady, and runs the model until
// SIGINT, SIGTERM or SIGHUP. The master stays open while no host holds the
// slave, so hosts may open and close it any number of times; what the model
// sends while no host listens is lost, as on an unplugged cable.
// Returns 0 after a signal, or 1 with error set when the terminal cannot be made.
int RunOnPseudoTerminal(DeviceModel& model, const RunnerHooks& hooks, std::string* error);

} // namespace sim
