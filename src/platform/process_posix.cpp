#include "platform/process.h"

#include <cerrno>

#include <signal.h>
#include <unistd.h>

namespace plat {

long CurrentProcessId() { return static_cast<long>(getpid()); }

bool ProcessAlive(long pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 only asks: EPERM means the process runs under another user.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace plat
