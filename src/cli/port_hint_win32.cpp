#include "cli/port_hint.h"

namespace cli {

// COM ports carry no group permissions: a port another program holds is the
// usual reason, and the dialog's own message says so.
std::string PortPermissionHint(const std::string&) { return ""; }

} // namespace cli
