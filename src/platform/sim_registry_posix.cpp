/*
 * Publishes a registration by writing a temporary file and renaming it over the final name, so a
 * concurrent scan sees either the old file or the new one, never a half-written file. The file
 * name carries both the process id and the device path, so registering the same path again from
 * the same process overwrites that process's file. Listing reads every ".port" file, deletes those
 * whose owner has exited, skips those whose device node has vanished, and orders the rest by
 * registration time. IsSimulatedPort answers for virtual lines from the path prefix alone and
 * reads the directory only for other paths.
 */
#include "platform/sim_registry.h"

#include "platform/process.h"
#include "platform/serial_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// The registration file of one device path: "<pid>-<path with / as _>.port".
std::string FileFor(const std::string& devicePath, long pid)
{
    // Flattens the path into one file-name component: for pid 1234, "/dev/pts/3" gives
    // "1234-_dev_pts_3.port".
    std::string name = devicePath;
    std::replace(name.begin(), name.end(), '/', '_');
    return SimulatedPortDirectory() + "/" + std::to_string(pid) + "-" + name + ".port";
}

// Any successful stat counts, whatever the file type; stat follows symbolic links.
bool PathExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Names hold no line breaks: a line break would end the field early.
std::string OneLine(std::string text)
{
    // ReadEntry splits the file on line breaks, so a name containing one would spill into a line
    // of its own that could be read as another key.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// since orders the listing; file is kept so a stale registration can be deleted.
struct Entry {
    SimulatedPort port;
    long long since = 0;
    std::string file;
};

// Each "key=value" line sets one field, with the value taken after the first '='. Lines without
// '=' and unknown keys are ignored, and a repeated key keeps its last value. A pid that is not a
// number reads as 0 and the entry is rejected. file is set even when the entry is rejected.
bool ReadEntry(const std::string& file, Entry& entry)
{
    std::ifstream in(file);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t const eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string const key = line.substr(0, eq);
        std::string const value = line.substr(eq + 1);
        if (key == "path")
            entry.port.devicePath = value;
        else if (key == "friendly")
            entry.port.friendlyName = value;
        else if (key == "description")
            entry.port.description = value;
        else if (key == "pid")
            entry.port.pid = std::atol(value.c_str());
        else if (key == "since")
            entry.since = std::atoll(value.c_str());
    }
    entry.file = file;
    return !entry.port.devicePath.empty() && entry.port.pid > 0;
}

} // namespace

// An empty TARVEL_SIM_DIR counts as unset.
std::string SimulatedPortDirectory()
{
    const char* dir = std::getenv("TARVEL_SIM_DIR");
    if (dir && *dir)
        return dir;
    return "/tmp/tarvel-sim-" + std::to_string(getuid());
}

bool RegisterSimulatedPort(const std::string& devicePath, const std::string& friendlyName,
                           const std::string& description, std::string* error)
{
    // fail reads errno when it runs, so it must be called straight after the call that failed.
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        return false;
    };
    std::string const dir = SimulatedPortDirectory();
    // Only the owner may use a newly created directory; a directory that already exists is
    // accepted whatever its mode.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("Cannot create " + dir);
    long const pid = CurrentProcessId();
    std::string const file = FileFor(devicePath, pid);
    // The ".tmp" suffix keeps the unfinished file out of ListSimulatedPorts, which accepts only
    // names ending in ".port".
    std::string const temp = file + ".tmp";
    // Wall-clock microseconds, used only to order the listing oldest first.
    auto const since = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out)
            return fail("Cannot write " + temp);
        out << "path=" << OneLine(devicePath) << "\n"
            << "friendly=" << OneLine(friendlyName) << "\n"
            << "description=" << OneLine(description) << "\n"
            << "pid=" << pid << "\n"
            << "since=" << since << "\n";
        // Flushing before the stream closes lets a failed write be reported here rather than lost
        // in the destructor.
        if (!out.flush())
            return fail("Cannot write " + temp);
    }
    if (std::rename(temp.c_str(), file.c_str()) != 0) {
        // errno is saved because the clean-up remove may overwrite it before fail reads it.
        int const err = errno;
        std::remove(temp.c_str());
        errno = err;
        return fail("Cannot register " + file);
    }
    return true;
}

void UnregisterSimulatedPort(const std::string& devicePath)
{
    // Only this process's file for the path is removed; registrations of the same path by other
    // processes stay, and a missing file is ignored.
    std::remove(FileFor(devicePath, CurrentProcessId()).c_str());
}

std::vector<SimulatedPort> ListSimulatedPorts()
{
    std::vector<Entry> entries;
    std::string const dir = SimulatedPortDirectory();
    // A missing or unreadable directory simply means no simulated ports.
    DIR* d = opendir(dir.c_str());
    if (!d)
        return {};
    while (dirent* e = readdir(d)) {
        std::string const name = e->d_name;
        // The suffix test also drops ".", ".." and leftover ".port.tmp" files.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".port") != 0)
            continue;
        Entry entry;
        if (!ReadEntry(dir + "/" + name, entry))
            continue;
        if (!ProcessAlive(entry.port.pid)) {
            std::remove(entry.file.c_str()); // its owner is gone
            continue;
        }
        // A live owner whose device has gone is skipped but its file is kept, since the device may
        // come back.
        if (!PathExists(entry.port.devicePath))
            continue;
        entries.push_back(std::move(entry));
    }
    closedir(d);
    // Entries registered in the same microsecond fall back to device-path order, so the listing
    // order stays fixed.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.since != b.since ? a.since < b.since : a.port.devicePath < b.port.devicePath;
    });
    std::vector<SimulatedPort> ports;
    for (auto& e : entries)
        ports.push_back(std::move(e.port));
    return ports;
}

bool IsSimulatedPort(const std::string& devicePath)
{
    // A starts-with test: virtual lines never touch the registration directory.
    if (devicePath.rfind(kVirtualPrefix, 0) == 0)
        return true;
    // This rescans the directory and may delete stale files as a side effect.
    for (const auto& port : ListSimulatedPorts())
        if (port.devicePath == devicePath)
            return true;
    return false;
}

} // namespace plat
