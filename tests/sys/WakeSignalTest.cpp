#include "sys/WakeSignal.h"
#include "sys/Clock.h"

#include <gtest/gtest.h>

#include <thread>

TEST(ClockWaitFor, AFakeClockLooksLetsTheTimePassAndLooksAgain)
{
    sys::ScopedFakeClock clock(100);
    struct Case {
        const char* what;
        int readyOnLook; // the look (1, 2, ...) at which it came; 0: never
        uint32_t ms;
        bool result;
        uint32_t elapsed;
        int looks;
    };
    const Case cases[] = {
        {"there at once", 1, 5, true, 0, 1},
        {"came during the wait", 2, 5, true, 5, 2},
        {"never came", 0, 5, false, 5, 2},
        {"no time to wait", 0, 0, false, 0, 1},
    };
    for (const Case& c : cases) {
        int looks = 0;
        const uint32_t start = sys::TickCount();
        const bool came = sys::WaitFor(c.ms, [&](uint32_t timeoutMs) {
            EXPECT_EQ(timeoutMs, 0u) << c.what << ": a fake clock never waits in earnest";
            return ++looks == c.readyOnLook;
        });
        EXPECT_EQ(came, c.result) << c.what;
        EXPECT_EQ(sys::TickCount() - start, c.elapsed) << c.what;
        EXPECT_EQ(looks, c.looks) << c.what;
    }
}

TEST(ClockWaitFor, TheRealClockHandsTheWholeWaitToTheCaller)
{
    uint32_t asked = 0;
    EXPECT_TRUE(sys::WaitFor(7, [&](uint32_t timeoutMs) {
        asked = timeoutMs;
        return true;
    }));
    EXPECT_EQ(asked, 7u);
}

TEST(WakeSignal, NoticesAreKeptUntilAWaitAndCountOnce)
{
    sys::ScopedFakeClock clock;
    sys::WakeSignal signal;
    signal.Notify();
    signal.Notify();
    const uint32_t start = sys::TickCount();
    EXPECT_TRUE(signal.Wait(5)) << "a notice given before the wait is not lost";
    EXPECT_EQ(sys::TickCount() - start, 0u);
    EXPECT_FALSE(signal.Wait(5)) << "two notices wake one wait only";
    EXPECT_EQ(sys::TickCount() - start, 5u) << "a wait without notice lasts its time";
}

TEST(WakeSignal, ANoticeFromAnotherThreadEndsTheWait)
{
    sys::WakeSignal signal;
    std::thread notifier([&] { signal.Notify(); });
    // Generous: the wait ends with the notice, not with the time.
    EXPECT_TRUE(signal.Wait(60000));
    notifier.join();
    EXPECT_FALSE(signal.Wait(0));
}
