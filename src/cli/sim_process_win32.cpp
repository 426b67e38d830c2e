/*
 * Windows build of SimProcess: Start always fails with exit status 2 because the simulator needs
 * pseudo-terminals, so no child is ever started.
 */
#include "cli/sim_process.h"

namespace cli {

struct SimProcess::Impl {};

SimProcess::SimProcess(std::unique_ptr<Impl> impl, std::string path) : m_impl(std::move(impl)), m_path(std::move(path)) {}

SimProcess::~SimProcess() = default;

std::unique_ptr<SimProcess> SimProcess::Start(const std::vector<std::string>&, std::string* error, int* status)
{
    *error = "--sim: the simulator runs on pseudo-terminals, which this system does not have";
    *status = 2;
    return nullptr;
}

std::string SimProgram(const std::string&) { return "tarvel-sim"; }

} // namespace cli
