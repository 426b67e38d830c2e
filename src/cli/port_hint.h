// What tarvel-cli can add to the dialog's "Can't open com port" when it knows
// more than the box says.
#pragma once

#include <string>

namespace cli {

// One line for a port the user may not open: who must join which group,
// e.g. "add user ana to group dialout (sudo usermod -aG dialout ana), then
// log in again". Empty when the port's permissions are not the problem.
std::string PortPermissionHint(const std::string& devicePath);

} // namespace cli
