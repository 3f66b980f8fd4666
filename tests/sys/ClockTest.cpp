/*
 * Checks that a ScopedFakeClock makes Sleep advance virtual ticks at once, counts sleeps and
 * yields, wraps at 32 bits, and restores real time at scope end.
 */
#include "sys/Clock.h"

#include <gtest/gtest.h>

TEST(FakeClock, SleepAdvancesVirtualTimeAtOnce)
{
    sys::ScopedFakeClock clock(5000);
    uint32_t start = sys::TickCount();
    for (int i = 0; i < 100; ++i)
        sys::Sleep(20);
    sys::Yield();
    EXPECT_EQ(sys::TickCount() - start, 2000u);
    EXPECT_EQ(clock->SleepCalls(), 100u);
    EXPECT_EQ(clock->YieldCalls(), 1u);
}

TEST(FakeClock, TickCountWrapsLikeA32BitCounter)
{
    sys::ScopedFakeClock clock(0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x20 is 0x100000010, and keeping 32 bits leaves 0x10.
    sys::Sleep(0x20);
    EXPECT_EQ(sys::TickCount(), 0x10u);
}

TEST(FakeClock, ScopeEndRestoresTheRealClock)
{
    {
        sys::ScopedFakeClock clock(7);
        EXPECT_EQ(sys::TickCount(), 7u);
    }
    uint32_t a = sys::TickCount();
    sys::Sleep(5);
    uint32_t b = sys::TickCount();
    EXPECT_GE(b - a, 4u);  // real time passed
    EXPECT_LT(b - a, 1000u);
}
