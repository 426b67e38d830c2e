// tarvel-sim as a child process: a simulated device on a pseudo-terminal for
// the length of one run.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace cli {

class SimProcess {
public:
    // Starts the simulator with args and waits (up to 10 s) for the first line
    // of its standard output, the pseudo-terminal's path. Its standard error
    // is ours, so its own complaints reach the user. On failure returns
    // nullptr with *error set and *status the exit status to end with (2 when
    // the simulator refused its command line, else 1).
    static std::unique_ptr<SimProcess> Start(const std::vector<std::string>& args, std::string* error, int* status);
    // Ends the simulator (SIGTERM, then SIGKILL after 5 s) and waits for it.
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& DevicePath() const { return m_path; }

    struct Impl;

private:
    explicit SimProcess(std::unique_ptr<Impl> impl, std::string path);
    std::unique_ptr<Impl> m_impl;
    std::string m_path;
};

// Where the simulator program is: $TARVEL_SIM, else tarvel-sim beside this
// program, else the one of the build tree this program was built in, else
// "tarvel-sim" looked up on the PATH.
std::string SimProgram(const std::string& argv0);

} // namespace cli
