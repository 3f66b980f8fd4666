#include "sys/WakeSignal.h"
#include "sys/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// A lost wake-up does not show in what Wait answers: the notice is kept, so
// the wait that missed it still answers true once its time has run out. It
// shows only in the time, so that is what these tests look at, with a bound
// far beyond any scheduling delay.
constexpr uint32_t kLongWaitMs = 20000;

TEST(WakeSignal, ANoticeFromAnotherThreadEndsTheWait)
{
    sys::WakeSignal signal;
    const auto start = std::chrono::steady_clock::now();
    std::thread notifier([&] { signal.Notify(); });
    EXPECT_TRUE(signal.Wait(kLongWaitMs));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongWaitMs))
        << "the wait ran out: the notice was lost";
    notifier.join();
    EXPECT_FALSE(signal.Wait(0));
}

TEST(WakeSignal, NoNoticeIsLostWhenTwoThreadsWakeEachOtherInTurn)
{
    // Each notice races its waiter into the wait; thousands of rounds give
    // every interleaving its chance. One lost notice makes a wait run out,
    // and the rounds then take longer than that one wait.
    constexpr int kRounds = 2000;
    const auto bound = std::chrono::milliseconds(kLongWaitMs);
    sys::WakeSignal ping, pong;
    std::atomic<bool> over{false};
    std::thread partner([&] {
        for (int i = 0; i < kRounds && !over; ++i) {
            ping.Wait(kLongWaitMs);
            pong.Notify();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    int woken = 0;
    // Stops at the bound, so a test that fails does so in its time, not in
    // a wait's time for every round.
    for (int i = 0; i < kRounds && std::chrono::steady_clock::now() - start < bound; ++i) {
        ping.Notify();
        woken += pong.Wait(kLongWaitMs) ? 1 : 0;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    over = true;
    ping.Notify();
    partner.join();
    EXPECT_EQ(woken, kRounds);
    EXPECT_LT(elapsed, std::chrono::milliseconds(kLongWaitMs)) << "a wait ran out: a notice was lost";
}
