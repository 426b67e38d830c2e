/*
 * Fixes the end time once, at construction, and measures what remains against the stored clock
 * pointer.
 */
#include "platform/deadline.h"

#include <algorithm>

namespace plat {

// Saturates instead of wrapping: with start 1000, any ms from kForever-1000 upward lands on
// kForever.
Deadline::Deadline(std::uint64_t ms, Clock& clock)
    : m_clock(&clock), m_start(clock.NowMs()), m_end(ms >= kForever - m_start ? kForever : m_start + ms)
{
}

std::uint64_t Deadline::RemainingMs() const
{
    if (m_end == kForever)
        return kForever;
    std::uint64_t const now = m_clock->NowMs();
    return now >= m_end ? 0 : m_end - now;
}

std::uint32_t Deadline::NextWaitMs(std::uint32_t step) const
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(RemainingMs(), step));
}

} // namespace plat
