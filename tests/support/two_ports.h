// A port enumeration for window tests: two ports, "First port" and "Second
// port", whose device path nothing opens.
#pragma once

#include "serial/enum_ports.h"

#include <vector>

namespace testsupport {

inline void TwoNamedPorts(std::vector<SSerInfo>& ports, bool /*probe*/)
{
    SSerInfo a;
    a.strDevicePath = "/dev/null-a";
    a.strFriendlyName = "First port";
    SSerInfo b = a;
    b.strFriendlyName = "Second port";
    ports = {a, b};
}

} // namespace testsupport
