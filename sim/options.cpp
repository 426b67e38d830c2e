/*
 * Turns tarvel-sim's arguments into OptionValues in one pass, matching each "--name" against a
 * spec table. Every value is appended under its name, so repeats keep their order while Get
 * returns the last one. Switches are stored with an empty value, so only Has tells whether one was
 * given. Any argument or number that cannot be used throws UsageError.
 */
#include "sim/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace sim {

std::string OptionValues::Get(const std::string& name, const std::string& fallback) const
{
    auto it = m_values.find(name);
    // The last value wins: "--serial 1 --serial 2" gives "2". Add always pushes a value, so back()
    // is never called on an empty vector.
    return it == m_values.end() ? fallback : it->second.back();
}

std::vector<std::string> OptionValues::All(const std::string& name) const
{
    auto it = m_values.find(name);
    return it == m_values.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> OptionValues::Names() const
{
    std::vector<std::string> names;
    for (const auto& [name, values] : m_values)
        names.push_back(name);
    return names;
}

OptionValues ParseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs)
{
    OptionValues values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A bare "--" or a single-dash argument is refused. The shortest form accepted is "--x".
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0)
            throw UsageError("unexpected argument '" + arg + "'");
        std::string name = arg.substr(2);
        std::string value;
        // The split is at the first '=', so "--serial=12=3" gives the value "12=3".
        bool const inlineValue = name.find('=') != std::string::npos;
        if (inlineValue) {
            value = name.substr(name.find('=') + 1);
            name.resize(name.find('='));
        }
        auto spec = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
        if (spec == specs.end())
            throw UsageError("unknown option --" + name);
        if (spec->value.empty()) {
            if (inlineValue)
                throw UsageError("option --" + name + " takes no value");
        } else if (!inlineValue) {
            if (i + 1 >= args.size())
                throw UsageError("option --" + name + " needs a value (" + spec->value + ")");
            // The next argument is taken even if it starts with "--": "--serial --quiet" sets the
            // serial to "--quiet".
            value = args[++i];
        }
        values.Add(name, value);
    }
    return values;
}

std::string FormatOptionHelp(const std::vector<OptionSpec>& specs)
{
    std::size_t width = 0;
    for (const auto& s : specs)
        width = std::max(width, s.name.size() + (s.value.empty() ? 0 : s.value.size() + 1));
    std::string text;
    for (const auto& s : specs) {
        std::string left = "--" + s.name + (s.value.empty() ? "" : " " + s.value);
        left.resize(width + 4, ' ');
        text += "  " + left + s.help + "\n";
    }
    return text;
}

long long OptionNumber(const OptionValues& values, const std::string& name, long long min, long long max,
                       long long fallback)
{
    if (!values.Has(name))
        return fallback;
    std::string const text = values.Get(name);
    char* end = nullptr;
    // errno is cleared first because strtoll sets it only on overflow. The empty check is needed
    // because "" leaves end at '\0'. Leading spaces or a "+" are accepted, "12x" is refused, and
    // the bounds are inclusive.
    errno = 0;
    long long const n = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || n < min || n > max)
        throw UsageError("option --" + name + ": '" + text + "' is not a number from " + std::to_string(min) +
                         " to " + std::to_string(max));
    return n;
}

} // namespace sim
