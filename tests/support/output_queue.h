// What a device on the far end of a virtual line has sent and the line has
// not yet taken (plat::VirtualPeer::TakeOutput), in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace testsupport {

class OutputQueue {
public:
    void Add(const std::vector<std::uint8_t>& bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    // Moves up to max of the oldest bytes into buf; how many.
    std::size_t Take(std::uint8_t* buf, std::size_t max)
    {
        std::size_t const n = std::min(max, m_bytes.size());
        std::copy_n(m_bytes.begin(), n, buf);
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }

private:
    std::deque<std::uint8_t> m_bytes;
};

} // namespace testsupport
