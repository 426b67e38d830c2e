// A file that a command writes goes first into a private directory beside
// its target and reaches the target only once the run has succeeded, so an
// interrupted or failed run leaves nothing at the target: no partial report,
// no replaced back-up.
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

    // The name to answer the file dialog with: the target's name inside the
    // private directory, or the target itself when no directory could be made
    // beside it (the command then meets the same problem and reports it).
    const std::string& DialogAnswer() const { return m_answer; }

    // Puts the file the command wrote (its path as the file dialog returned
    // it, so with the extension the dialog may have added) in the target's
    // directory under its name, replacing a file there as the commands do
    // (whole or not at all). *finalPath gets where it went. False, with the
    // system's words in *reason, when that failed.
    bool Commit(const std::string& written, std::string* finalPath, std::string* reason);

    // Removes the private directory now; any thread (the program is ending at once).
    void Discard();

private:
    std::string m_target;
    std::string m_dir; // empty when nothing is staged
    std::string m_answer;
};

} // namespace cli
