#include "desktop/console/terminal.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace fw {

bool IsTerminal(StdStream stream) { return isatty(static_cast<int>(stream)) == 1; }

int WaitForEnter(std::chrono::milliseconds timeout)
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int const ready = poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;
    // A terminal in its usual line mode hands over a whole line per read.
    char buf[256];
    ssize_t const n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN ? 0 : -1;
    if (n == 0)
        return -1;
    for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == '\n' || buf[i] == '\r')
            return 1;
    return 0;
}

} // namespace fw
