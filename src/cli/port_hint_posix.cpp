/*
 * Explains a serial device that the effective user may not open by naming the group that owns the
 * device node and the usermod command that would grant access.
 */
#include "cli/port_hint.h"

#include <cerrno>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

std::string PortPermissionHint(const std::string& devicePath)
{
    struct stat st {};
    // Gives no hint unless the node exists and read-write access fails with EACCES; any other
    // error is not a permission problem.
    if (stat(devicePath.c_str(), &st) != 0 || access(devicePath.c_str(), R_OK | W_OK) == 0 || errno != EACCES)
        return "";
    const passwd* user = getpwuid(geteuid());
    std::string const name = user ? user->pw_name : "$USER";
    const group* owner = getgrgid(st.st_gid);
    // An unknown group or gid 0 (root) cannot usefully be joined, so the user is told to ask for
    // access instead.
    if (!owner || st.st_gid == 0)
        return "no permission to open " + devicePath + " (owner root only): ask for access to it";
    std::string const g = owner->gr_name;
    return "no permission to open " + devicePath + ": add user " + name + " to group " + g +
           " (sudo usermod -aG " + g + " " + name + "), then log in again";
}

} // namespace cli
