// tarvel-cli: one command of the service tool per run, from a shell.
//
//   tarvel-cli --sim KELDA517 update-firmware image.bin
//   tarvel-cli --port /dev/ttyUSB0 --device OSK742 read-eeprom backup.bin
//
// The window's own dialog and commands run on a console desktop; see
// UsageText for the interface and exit status.
#include "cli/cli_options.h"
#include "cli/cli_run.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    cli::Options options;
    try {
        options = cli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const cli::UsageError& e) {
        std::cerr << "tarvel-cli: " << e.what() << "\n" << cli::kTryHelp << "\n";
        // A line controller that asked for JSON learns of the refusal there too.
        if (std::find(argv + 1, argv + argc, std::string("--json")) != argv + argc)
            cli::PrintUsageErrorJson(std::cout, e.what());
        return 2;
    }
    if (options.help) {
        std::cout << cli::UsageText();
        return 0;
    }
    if (options.version) {
        std::cout << cli::VersionText();
        return 0;
    }
    try {
        return cli::Run(options, argc > 0 ? argv[0] : "tarvel-cli");
    } catch (const cli::Refusal& e) {
        std::cerr << "tarvel-cli: " << e.what() << "\n";
        if (options.json)
            cli::PrintUsageErrorJson(std::cout, e.what());
        return 2;
    }
}
