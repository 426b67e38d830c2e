// A point in time some milliseconds ahead, for every bounded wait of the tool.
// It reads the clock in force (clock.h) unless told another, so a test's
// virtual clock drives a wait exactly as it drives the port's time-outs.
#pragma once

#include "platform/clock.h"

#include <chrono>
#include <cstdint>
#include <limits>

namespace plat {

class Deadline {
public:
    static constexpr std::uint64_t kForever = std::numeric_limits<std::uint64_t>::max();

    // Expires ms milliseconds from now on clock. ms = kForever (or any span
    // that would pass the clock's end) never expires. The clock must outlive
    // the deadline; a clock installed later does not move it.
    explicit Deadline(std::uint64_t ms, Clock& clock = CurrentClock());
    // The same for a span given as a duration; a negative span has expired.
    explicit Deadline(std::chrono::milliseconds span, Clock& clock = CurrentClock())
        : Deadline(span.count() < 0 ? 0 : static_cast<std::uint64_t>(span.count()), clock)
    {
    }

    bool Expired() const { return RemainingMs() == 0; }
    // Milliseconds left, 0 once expired, kForever for a deadline that never expires.
    std::uint64_t RemainingMs() const;
    // RemainingMs, at most step: how long one poll of a waiting loop may block.
    std::uint32_t NextWaitMs(std::uint32_t step) const;
    // Milliseconds since the deadline was set.
    std::uint64_t ElapsedMs() const { return m_clock->NowMs() - m_start; }

private:
    Clock* m_clock;
    std::uint64_t m_start;
    std::uint64_t m_end; // kForever: never
};

} // namespace plat
