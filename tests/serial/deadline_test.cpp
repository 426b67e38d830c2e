// Deadline: exact expiry on the clock in force, spans past the clock's end,
// and waits on the system clock while a test's virtual clock stands still.
#include "platform/deadline.h"
#include "platform/virtual_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace plat;

namespace {

struct DeadlineTest : ::testing::Test {
    VirtualClock clock{5000};
    ScopedClock scoped{clock};
};

} // namespace

TEST_F(DeadlineTest, ExpiresExactlyWhenTheSpanHasPassed)
{
    for (std::uint64_t span : {0ull, 1ull, 10ull, 30000ull}) {
        SCOPED_TRACE(span);
        Deadline const d(span);
        if (span > 0) {
            plat::Sleep(static_cast<std::uint32_t>(span - 1));
            EXPECT_FALSE(d.Expired());
            EXPECT_EQ(d.RemainingMs(), 1u);
            plat::Sleep(1);
        }
        EXPECT_TRUE(d.Expired());
        EXPECT_EQ(d.RemainingMs(), 0u);
        EXPECT_EQ(d.ElapsedMs(), span);
        plat::Sleep(50); // stays expired, never wraps round
        EXPECT_TRUE(d.Expired());
        EXPECT_EQ(d.RemainingMs(), 0u);
    }
}

TEST_F(DeadlineTest, SpansPastTheClocksEndNeverExpire)
{
    clock.AdvanceTo(Deadline::kForever - 100);
    for (std::uint64_t span : {Deadline::kForever, Deadline::kForever - 1, std::uint64_t{100}}) {
        SCOPED_TRACE(span);
        Deadline const d(span);
        plat::Sleep(99);
        EXPECT_FALSE(d.Expired());
        EXPECT_EQ(d.RemainingMs(), Deadline::kForever);
    }
    EXPECT_FALSE(Deadline(std::chrono::milliseconds::max()).Expired());
}

TEST_F(DeadlineTest, DurationSpansAndPollSteps)
{
    EXPECT_TRUE(Deadline(std::chrono::milliseconds(-5)).Expired());

    Deadline const d(std::chrono::milliseconds(25));
    EXPECT_EQ(d.NextWaitMs(10), 10u);
    plat::Sleep(20);
    EXPECT_EQ(d.NextWaitMs(10), 5u);
    plat::Sleep(5);
    EXPECT_EQ(d.NextWaitMs(10), 0u);
    EXPECT_EQ(Deadline(Deadline::kForever).NextWaitMs(20), 20u);
}

// A wait for a window or a child process runs on the system clock: the
// installed virtual clock neither ends it early nor keeps it from ending.
TEST_F(DeadlineTest, TheSystemClockRunsWhileTheVirtualClockStandsStill)
{
    Deadline const longReal(std::chrono::seconds(5), MonotonicClock());
    Deadline const shortReal(std::chrono::milliseconds(20), MonotonicClock());
    Deadline const virt(std::chrono::seconds(5));
    clock.AdvanceTo(clock.NowMs() + 10000);
    EXPECT_TRUE(virt.Expired());
    EXPECT_FALSE(longReal.Expired());
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_TRUE(shortReal.Expired());
}
