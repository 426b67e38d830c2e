#include "platform/sim_registry.h"

#include "platform/serial_device.h"

namespace plat {

// tarvel-sim runs on POSIX systems only: here a virtual line is the one
// simulated device.
bool IsSimulatedPort(const std::string& devicePath) { return devicePath.rfind(kVirtualPrefix, 0) == 0; }

} // namespace plat
