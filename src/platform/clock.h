// Time for the whole tool: Sleep and a millisecond tick count. Protocol code
// never reads a clock or sleeps by itself; it goes through these, so tests can
// put a virtual clock in place (virtual_line.h) and run a 16 x 3 s wait in
// microseconds, exactly.
#pragma once

#include <cstdint>

namespace plat {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint64_t NowMs() = 0;
    // The same time to the microsecond where the clock has it.
    virtual std::uint64_t NowUs() { return NowMs() * 1000; }
    virtual void SleepMs(std::uint32_t ms) = 0;
};

// The clock in force: the monotonic system clock unless a test installed another.
Clock& CurrentClock();
// The monotonic system clock itself, whatever is installed: for waits on real
// events (a window's message queue, a child process) that a virtual clock
// would never move.
Clock& MonotonicClock();
// Installs clock (nullptr restores the system clock). Not thread-safe against
// concurrent users of the clock: install before starting threads.
void InstallClock(Clock* clock);

// Win32-shaped entry points over the clock in force.
void Sleep(std::uint32_t ms);
std::uint64_t GetTickCount64();

// Puts a clock in place for one scope.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { InstallClock(&clock); }
    ~ScopedClock() { InstallClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace plat
