// A file that a command writes goes first into a private directory beside
// its target and reaches the target only once the run has succeeded, so an
// interrupted or failed run leaves nothing at the target: no partial report,
// no replaced back-up. For a FIFO or a device (a pipe behind /dev/fd/N) the
// private directory is in the system's temporary directory. A private
// directory that a killed run left behind is removed by the next run that
// stages beside it.
#pragma once

#include <string>

namespace cli {

class OutputStaging {
public:
    // target: the path given on the command line.
    explicit OutputStaging(std::string target);
    // Removes the private directory and whatever is still in it.
    ~OutputStaging();
    OutputStaging(const OutputStaging&) = delete;
    OutputStaging& operator=(const OutputStaging&) = delete;

    // False when no private directory could be made beside the target (the
    // target's directory is not writable); Failure() then has the system's
    // words.
    bool Ready() const { return !m_dir.empty(); }
    const std::string& Failure() const { return m_failure; }

    // The name to answer the file dialog with: the target's name inside the
    // private directory.
    const std::string& DialogAnswer() const { return m_answer; }
    // The private directory, and the target's own directory (both absolute).
    const std::string& PrivateDirectory() const { return m_dir; }
    const std::string& TargetDirectory() const { return m_targetDir; }

    // Puts the file the command wrote in place of the target, replacing a
    // file there as the commands do (whole or not at all). False, with the
    // system's words naming the target in *reason, when that failed.
    bool Commit(std::string* reason);

    // Removes the private directory now; any thread (the program is ending at once).
    void Discard();

private:
    std::string m_target;
    std::string m_dir; // empty when nothing is staged
    std::string m_targetDir;
    std::string m_answer;
    std::string m_failure;
};

} // namespace cli
