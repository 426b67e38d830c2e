// Time-ordered output and timers for a simulated device. A model queues the
// bytes it will send and the actions it will take at given times; the
// runner (or the virtual line) moves time forward and collects what is
// ready. Entries due at the same time keep the order in which they were
// queued, so a reply scheduled before a timer is sent before the timer runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

class Timeline {
public:
    using Action = std::function<void(std::uint64_t atMs)>;
    static constexpr std::uint64_t kNever = UINT64_MAX;

    // Makes bytes ready for the host at atMs (at once if atMs has passed).
    void SendAt(std::uint64_t atMs, std::vector<std::uint8_t> bytes);
    void SendAt(std::uint64_t atMs, std::string_view text);
    // Runs action once when time reaches atMs; the action is given atMs
    // (not the possibly later time of the call that ran it), so chains of
    // timers keep exact spacing. Returns an id for Cancel (never 0).
    int At(std::uint64_t atMs, Action action);
    // Forgets a timer; ids of timers that have run or were cancelled are ignored.
    void Cancel(int id);
    // Forgets the bytes that are ready but not yet taken.
    void DropReady();

    // Moves time to nowMs: releases due bytes and runs due timers in order.
    void AdvanceTo(std::uint64_t nowMs);
    // The time of the earliest queued entry; kNever if none.
    std::uint64_t NextEventMs() const;
    // Moves up to max ready bytes into buf.
    std::size_t Take(std::uint8_t* buf, std::size_t max);
    std::uint64_t Now() const { return m_now; }

private:
    struct Entry {
        std::vector<std::uint8_t> bytes;
        Action action;
        int id = 0;
    };
    using Key = std::pair<std::uint64_t, std::uint64_t>; // time, order of queuing

    std::map<Key, Entry> m_queue;
    std::deque<std::uint8_t> m_ready;
    std::uint64_t m_now = 0;
    std::uint64_t m_seq = 0;
    int m_nextId = 1;
};

} // namespace sim
