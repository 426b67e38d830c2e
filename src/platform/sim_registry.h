// Simulated devices that offer themselves as serial ports. tarvel-sim puts a
// device model on a pseudo-terminal and registers the terminal here; the port
// scan lists every live registration after the real ports, under the
// registered names.
//
// A registration is a small file in SimulatedPortDirectory() (environment
// TARVEL_SIM_DIR, default /tmp/tarvel-sim-<uid>) holding the device path, the
// names and the owner's process id. It counts as live while that process
// runs and the device path exists, so a crashed simulator leaves nothing
// that shows up in a port list.
#pragma once

#include <string>
#include <vector>

namespace plat {

struct SimulatedPort {
    std::string devicePath;   // e.g. /dev/pts/3
    std::string friendlyName; // e.g. "Simulated KELDA517 (pts/3)"
    std::string description;  // e.g. "Simulated KELDA517"
    long pid = 0;             // the registering process
};

// Registers devicePath for this process, replacing an earlier registration of
// the same path. False, with the reason in *error when given, on failure.
bool RegisterSimulatedPort(const std::string& devicePath, const std::string& friendlyName,
                           const std::string& description, std::string* error = nullptr);
// Removes this process's registration of devicePath, if any.
void UnregisterSimulatedPort(const std::string& devicePath);
// Live registrations, oldest first. Stale files are skipped (and removed when allowed).
std::vector<SimulatedPort> ListSimulatedPorts();
std::string SimulatedPortDirectory();
// True when devicePath leads to a simulated device, not to hardware: a live
// registration of tarvel-sim, or a virtual line.
bool IsSimulatedPort(const std::string& devicePath);

} // namespace plat
