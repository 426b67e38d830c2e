// tarvel-cli's command line: the input is the arguments, separated by NUL.
#include "cli/cli_options.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(static_cast<char>(data[i]));
    }
    try {
        cli::Options const o = cli::ParseCommandLine(args);
        if (!o.help && !o.version) { // these two only print a text
            int const kind = o.Kind();
            if (!o.command || kind < 0 || kind > 5 || cli::DeviceName(kind) == nullptr)
                std::abort(); // a command line that runs names a command and a known model
        }
    } catch (const cli::UsageError&) {
    }
    return 0;
}
