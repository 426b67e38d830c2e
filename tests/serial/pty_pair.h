// A pseudo-terminal pair for tests of the termios backend: the tool opens
// SlavePath() like a serial port; the test plays the device on the master.
// The test also keeps its own descriptor of the slave, opened before the
// tool's, to read back the line settings the tool put on it.
#pragma once

#ifndef _WIN32

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

class PtyPair {
public:
    PtyPair()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        const char* name = ptsname(m_master);
        if (!name)
            return;
        m_slavePath = name;
        termios t{};
        if (tcgetattr(m_master, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(m_master, TCSANOW, &t);
        }
        m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PtyPair()
    {
        CloseMaster();
        if (m_slave >= 0)
            close(m_slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return m_master >= 0 && m_slave >= 0; }
    const std::string& SlavePath() const { return m_slavePath; }
    int Master() const { return m_master; }
    // The test's own descriptor of the tool's side.
    int Slave() const { return m_slave; }
    void CloseMaster()
    {
        if (m_master >= 0)
            close(m_master);
        m_master = -1;
    }

    termios SlaveSettings() const
    {
        termios t{};
        tcgetattr(m_slave, &t);
        return t;
    }

    bool WriteMaster(const std::vector<std::uint8_t>& bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const r = write(m_master, bytes.data() + done, bytes.size() - done);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    }

    // Reads n bytes from the master, giving up after timeoutMs without progress.
    std::vector<std::uint8_t> ReadMaster(std::size_t n, int timeoutMs = 5000) const
    {
        std::vector<std::uint8_t> out;
        while (out.size() < n) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0)
                break;
            std::uint8_t buf[512];
            ssize_t const r = read(m_master, buf, std::min(sizeof buf, n - out.size()));
            if (r <= 0)
                break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

} // namespace testsupport

#endif
