/*
 * Holds the steady system clock and an atomic pointer to the clock in force. CurrentClock, Sleep
 * and GetTickCount64 read that pointer on each call, so InstallClock redirects all of them at
 * once, while MonotonicClock keeps answering from the system clock.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace plat {
namespace {

class SystemClock : public Clock {
public:
    std::uint64_t NowMs() override
    {
        using namespace std::chrono;
        // steady_clock's epoch is unspecified, so a reading means something only as a difference
        // from another reading.
        return static_cast<std::uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    std::uint64_t NowUs() override
    {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(
            duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SystemClock g_systemClock;
// Starts at the system clock, so CurrentClock has a clock to return before anything is installed.
std::atomic<Clock*> g_clock{&g_systemClock};

} // namespace

Clock& CurrentClock() { return *g_clock.load(); }
Clock& MonotonicClock() { return g_systemClock; }
void InstallClock(Clock* clock) { g_clock.store(clock ? clock : &g_systemClock); }
void Sleep(std::uint32_t ms) { CurrentClock().SleepMs(ms); }
std::uint64_t GetTickCount64() { return CurrentClock().NowMs(); }

} // namespace plat
