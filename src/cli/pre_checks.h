// What tarvel-cli checks before it talks to a device: the image a command
// sends (there, readable, within the model's size rule, named as the board
// wants it) and the serial number it would set. Each refusal states the rule
// it applies, so the technician can mend the command line at once.
#pragma once

#include "cli/cli_options.h"

#include <cstdint>
#include <string>

namespace cli {

// Throws Refusal when the command of o cannot go ahead with its argument.
void CheckBeforeRun(const Options& o);

// 1000000 -> "1,000,000".
std::string Thousands(std::uintmax_t n);

} // namespace cli
