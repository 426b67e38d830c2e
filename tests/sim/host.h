// The host side of a simulated device in tests: feeds bytes at a virtual
// time, steps time through the model's events and collects what it sends.
// Also builds XMODEM frames independently of the tool's sender.
#pragma once

#include "sim/device_model.h"
#include "sim/xmodem_receiver.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

class Host {
public:
    explicit Host(sim::DeviceModel& model) : m_model(model) {}

    void Send(const Bytes& bytes)
    {
        m_model.OnHostBytes(bytes.data(), bytes.size(), now);
        Collect();
    }
    void Send(const std::string& text) { Send(B(text)); }
    void Send(std::uint8_t byte) { Send(Bytes{byte}); }

    // Lets ms pass, running every event the model asked for on the way.
    void Wait(std::uint64_t ms)
    {
        std::uint64_t const end = now + ms;
        for (std::uint64_t next; (next = m_model.NextEventMs()) <= end;) {
            now = std::max(now, next);
            m_model.OnTime(now);
            Collect();
        }
        now = end;
        m_model.OnTime(now);
        Collect();
    }

    // What the model sent since the last Take.
    Bytes Take()
    {
        Bytes out;
        out.swap(m_out);
        m_times.clear();
        return out;
    }
    // When each byte not yet taken arrived.
    const std::vector<std::uint64_t>& Times() const { return m_times; }

    std::uint64_t now = 0;

private:
    void Collect()
    {
        std::uint8_t buf[4096];
        for (std::size_t n; (n = m_model.TakeOutput(buf, sizeof buf)) > 0;) {
            m_out.insert(m_out.end(), buf, buf + n);
            m_times.insert(m_times.end(), n, now);
        }
    }

    sim::DeviceModel& m_model;
    Bytes m_out;
    std::vector<std::uint64_t> m_times;
};

// One XMODEM frame: SOH for 128 data bytes, STX for 1024; data shorter than
// the block is filled with SUB and zeros.
inline Bytes Frame(std::uint8_t block, Bytes data, bool crc, std::size_t blockSize = 1024)
{
    if (data.size() < blockSize) {
        data.push_back(sim::SUB);
        data.resize(blockSize, 0);
    }
    Bytes f(3 + data.size());
    f[0] = blockSize == 1024 ? sim::STX : sim::SOH;
    f[1] = block;
    f[2] = static_cast<std::uint8_t>(~block);
    std::copy(data.begin(), data.end(), f.begin() + 3);
    if (crc) {
        std::uint16_t const c = sim::Crc16(data.data(), data.size());
        f.push_back(static_cast<std::uint8_t>(c >> 8));
        f.push_back(static_cast<std::uint8_t>(c));
    } else {
        f.push_back(sim::Sum8(data.data(), data.size()));
    }
    return f;
}

inline Bytes Pattern(std::size_t n, std::uint32_t seed = 1)
{
    Bytes b(n);
    for (auto& x : b) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<std::uint8_t>(seed >> 24);
    }
    return b;
}

} // namespace simtest
