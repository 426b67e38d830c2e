/*
 * Keeps timed output bytes and timer actions in one map keyed by (time, queuing sequence), so
 * entries due at the same millisecond leave in the order they were queued. Bytes that are already
 * due go straight to a ready deque that Take drains. AdvanceTo moves the clock and releases or
 * runs due entries, and NextEventMs tells the caller when it next needs to. Cancel finds a timer
 * by its id with a linear search of the map.
 */
#include "sim/timeline.h"

#include <algorithm>

namespace sim {

void Timeline::SendAt(std::uint64_t atMs, std::vector<std::uint8_t> bytes)
{
    if (bytes.empty())
        return;
    // Bytes due now skip the queue only if nothing queued is due at or before now; otherwise they
    // would overtake entries queued earlier for the same time, such as bytes an action queued
    // during AdvanceTo.
    if (atMs <= m_now && (m_queue.empty() || m_queue.begin()->first.first > m_now)) {
        m_ready.insert(m_ready.end(), bytes.begin(), bytes.end());
        return;
    }
    m_queue.emplace(Key{std::max(atMs, m_now), m_seq++}, Entry{std::move(bytes), nullptr, 0});
}

void Timeline::SendAt(std::uint64_t atMs, std::string_view text)
{
    SendAt(atMs, std::vector<std::uint8_t>(text.begin(), text.end()));
}

int Timeline::At(std::uint64_t atMs, Action action)
{
    int const id = m_nextId++;
    if (m_nextId <= 0)
        m_nextId = 1;
    m_queue.emplace(Key{std::max(atMs, m_now), m_seq++}, Entry{{}, std::move(action), id});
    return id;
}

void Timeline::Cancel(int id)
{
    if (id == 0)
        return;
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->second.id == id) {
            m_queue.erase(it);
            return;
        }
    }
}

void Timeline::DropReady() { m_ready.clear(); }

void Timeline::AdvanceTo(std::uint64_t nowMs)
{
    // An action may queue new entries, also due now: take the first entry
    // afresh on every round instead of iterating.
    while (!m_queue.empty() && m_queue.begin()->first.first <= nowMs) {
        auto node = m_queue.extract(m_queue.begin());
        std::uint64_t const at = node.key().first;
        // Time is set to the entry's own time before its action runs, so an action that queues at
        // at + 100 keeps that exact spacing even when AdvanceTo was called late.
        m_now = std::max(m_now, at);
        Entry& e = node.mapped();
        if (e.action)
            e.action(at);
        else
            m_ready.insert(m_ready.end(), e.bytes.begin(), e.bytes.end());
    }
    m_now = std::max(m_now, nowMs);
}

std::uint64_t Timeline::NextEventMs() const
{
    return m_queue.empty() ? kNever : m_queue.begin()->first.first;
}

std::size_t Timeline::Take(std::uint8_t* buf, std::size_t max)
{
    std::size_t const n = std::min(max, m_ready.size());
    std::copy_n(m_ready.begin(), n, buf);
    m_ready.erase(m_ready.begin(), m_ready.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

} // namespace sim
