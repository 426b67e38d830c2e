// A scripted device for the far end of a virtual line: a test lists what the
// device sends and when, and reads back what the tool sent it.
//
//   ScriptedPeer peer;
//   peer.SendAt(0, Bytes("CC"))                       // at t = 0 ms
//       .OnByte(0x04, Bytes("\x06"), 5)               // ACK 5 ms after each EOT... once
//       .EveryWritten(1029, Bytes("\x06"))            // ACK each 1029-byte frame
//       .HangUpAt(60000);
//   plat::VirtualLine line(peer);
//
// Replies with delay 0 are ready for the very next read. All rules fire in
// the order the bytes arrive; rules added later fire after earlier ones.
#pragma once

#include "platform/virtual_line.h"
#include "support/output_queue.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using ByteVec = std::vector<std::uint8_t>;

inline ByteVec Bytes(const std::string& s) { return ByteVec(s.begin(), s.end()); }
inline ByteVec Bytes(std::initializer_list<int> list)
{
    ByteVec v;
    for (int b : list)
        v.push_back(static_cast<std::uint8_t>(b));
    return v;
}

class ScriptedPeer : public plat::VirtualPeer {
public:
    static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    static constexpr int kAlways = -1;

    // Sends bytes at virtual time atMs (at once if that time has passed).
    ScriptedPeer& SendAt(std::uint64_t atMs, ByteVec bytes)
    {
        m_schedule.emplace(atMs, std::move(bytes));
        return *this;
    }
    // Sends bytes every periodMs from fromMs while the time is below untilMs:
    // a device that keeps chattering.
    ScriptedPeer& SendEvery(ByteVec bytes, std::uint32_t periodMs, std::uint64_t fromMs, std::uint64_t untilMs)
    {
        for (std::uint64_t t = fromMs; t < untilMs && periodMs > 0; t += periodMs)
            m_schedule.emplace(t, bytes);
        return *this;
    }
    // Once the host has written total bytes in all, sends reply delayMs later.
    ScriptedPeer& AfterWritten(std::size_t total, ByteVec reply, std::uint32_t delayMs = 0)
    {
        m_rules.push_back({Rule::Count, 0, total, false, 1, std::move(reply), delayMs});
        return *this;
    }
    // Each time the host has written another count bytes, sends reply delayMs later.
    ScriptedPeer& EveryWritten(std::size_t count, ByteVec reply, std::uint32_t delayMs = 0)
    {
        m_rules.push_back({Rule::Count, 0, count, true, kAlways, std::move(reply), delayMs});
        return *this;
    }
    // When the host writes byte b, sends reply delayMs later; for the first
    // `times` matches (kAlways: every one).
    ScriptedPeer& OnByte(std::uint8_t b, ByteVec reply, std::uint32_t delayMs = 0, int times = 1)
    {
        m_rules.push_back({Rule::Match, b, 0, false, times, std::move(reply), delayMs});
        return *this;
    }
    // A free-form reaction to each byte the host writes (after the rules
    // above); it may call Send.
    ScriptedPeer& OnEachByte(std::function<void(ScriptedPeer&, std::uint8_t, std::uint64_t)> fn)
    {
        m_hooks.push_back(std::move(fn));
        return *this;
    }
    // The device goes away at atMs: reads and writes on the line then fail.
    ScriptedPeer& HangUpAt(std::uint64_t atMs)
    {
        m_hangUpAt = std::min(m_hangUpAt, atMs);
        return *this;
    }
    ScriptedPeer& HangUpAfterWritten(std::size_t total)
    {
        m_hangUpAfter = total;
        return *this;
    }
    // For hooks: sends bytes delayMs after nowMs.
    void Send(ByteVec bytes, std::uint64_t nowMs, std::uint32_t delayMs = 0)
    {
        if (delayMs == 0)
            m_out.Add(bytes);
        else
            m_schedule.emplace(nowMs + delayMs, std::move(bytes));
    }

    // What the host wrote, and when each byte arrived.
    const ByteVec& Received() const { return m_received; }
    const std::vector<std::uint64_t>& ReceivedTimes() const { return m_receivedAt; }
    bool HungUp() const { return m_hungUp; }

    // ---- plat::VirtualPeer
    void OnHostBytes(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs) override
    {
        for (std::size_t i = 0; i < n; ++i) {
            m_received.push_back(data[i]);
            m_receivedAt.push_back(nowMs);
            for (auto& rule : m_rules)
                Apply(rule, data[i], nowMs);
            for (auto& hook : m_hooks)
                hook(*this, data[i], nowMs);
            if (m_received.size() >= m_hangUpAfter)
                m_hungUp = true;
        }
    }
    void OnTime(std::uint64_t nowMs) override
    {
        if (nowMs >= m_hangUpAt)
            m_hungUp = true;
        while (!m_schedule.empty() && m_schedule.begin()->first <= nowMs) {
            auto& bytes = m_schedule.begin()->second;
            m_out.Add(bytes);
            m_schedule.erase(m_schedule.begin());
        }
    }
    std::uint64_t NextEventMs() const override
    {
        std::uint64_t next = m_hungUp ? kNever : m_hangUpAt;
        if (!m_schedule.empty())
            next = std::min(next, m_schedule.begin()->first);
        return next;
    }
    std::size_t TakeOutput(std::uint8_t* buf, std::size_t max) override
    {
        return m_out.Take(buf, max);
    }
    bool Connected() const override { return !m_hungUp; }

private:
    struct Rule {
        enum Kind { Count, Match } kind;
        std::uint8_t byte;
        std::size_t count;
        bool repeat;
        int times; // matches left; kAlways for no limit
        ByteVec reply;
        std::uint32_t delayMs;
    };

    void Apply(Rule& rule, std::uint8_t b, std::uint64_t nowMs)
    {
        if (rule.times == 0)
            return;
        bool fire = false;
        if (rule.kind == Rule::Match)
            fire = b == rule.byte;
        else if (rule.repeat)
            fire = rule.count > 0 && m_received.size() % rule.count == 0;
        else
            fire = m_received.size() == rule.count;
        if (!fire)
            return;
        if (rule.times > 0)
            --rule.times;
        Send(rule.reply, nowMs, rule.delayMs);
    }

    std::vector<Rule> m_rules;
    std::vector<std::function<void(ScriptedPeer&, std::uint8_t, std::uint64_t)>> m_hooks;
    std::multimap<std::uint64_t, ByteVec> m_schedule;
    testsupport::OutputQueue m_out;
    ByteVec m_received;
    std::vector<std::uint64_t> m_receivedAt;
    std::uint64_t m_hangUpAt = kNever;
    std::size_t m_hangUpAfter = std::numeric_limits<std::size_t>::max();
    bool m_hungUp = false;
};

} // namespace testsupport
