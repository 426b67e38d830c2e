// Command-line options of tarvel-sim: a table of known options and their
// parsed values. "--name VALUE" and "--name=VALUE" give a value, "--name"
// alone is a switch.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

struct OptionSpec {
    std::string name;  // without the leading dashes
    std::string value; // placeholder shown in the help ("PATH"); empty for a switch
    std::string help;
};

class OptionValues {
public:
    void Add(const std::string& name, const std::string& value) { m_values[name].push_back(value); }
    bool Has(const std::string& name) const { return m_values.count(name) > 0; }
    // The value given last, or fallback when the option was not given.
    std::string Get(const std::string& name, const std::string& fallback = "") const;
    // Every value given, in order (for options that may be repeated).
    std::vector<std::string> All(const std::string& name) const;
    // The names of the options given.
    std::vector<std::string> Names() const;

private:
    std::map<std::string, std::vector<std::string>> m_values;
};

// Thrown for a command line or option value the simulator cannot use; the
// message is meant for the user.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses args (without the program name) against specs.
OptionValues ParseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs);
// One line per option, aligned, for --help.
std::string FormatOptionHelp(const std::vector<OptionSpec>& specs);
// The decimal value of an option in [min, max].
long long OptionNumber(const OptionValues& values, const std::string& name, long long min, long long max,
                       long long fallback);

} // namespace sim
