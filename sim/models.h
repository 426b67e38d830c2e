// The simulated devices tarvel-sim offers, made from command-line options.
#pragma once

#include "sim/device_model.h"
#include "sim/options.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// What a model made here may use beyond the line: a log for one line per event.
struct ModelEnvironment {
    std::function<void(const std::string&)> log;
};

// The model names, as --model takes them.
std::vector<std::string> ModelNames();
// Every model option, for parsing and --help (the runner adds its own).
std::vector<OptionSpec> ModelOptionSpecs();
// Makes the model called name (any case) as options say: files named by
// options are read now, and the files a model keeps (--firmware-out, ...)
// are written whole when a transfer into them ends. Throws UsageError for an
// unknown model, an option that does not apply to it, or an unusable value.
std::unique_ptr<DeviceModel> MakeModel(const std::string& name, const OptionValues& options,
                                       const ModelEnvironment& env);

} // namespace sim
