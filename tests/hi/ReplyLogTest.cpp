/*
 * Tests tReplyLog, a store of (code, tag) pairs that the response side posts and requesters take.
 * Take removes one matching pair at a time. WaitFor and WaitForEither retry through the installed
 * sys clock, making 100 pauses of 20 ms, each with a yield, before reporting kTimeout, and they do
 * nothing when the status already holds an error. PostingClock swaps in a clock that posts a pair
 * during a chosen pause, and the last test uses a real thread.
 */
#include "hi/ReplyLog.h"

#include "sys/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(ReplyLog, TakeRemovesExactlyOneEqualPair)
{
    tReplyLog log;
    log.Post(24, 3);
    log.Post(24, 3);
    log.Post(24, 0);
    // Code and tag must both match, and a miss leaves the log unchanged.
    EXPECT_FALSE(log.Take(24, 4));
    EXPECT_FALSE(log.Take(16, 3));
    EXPECT_TRUE(log.Take(24, 3));
    EXPECT_EQ(log.Size(), 2u);
    EXPECT_TRUE(log.Take(24, 3));
    EXPECT_FALSE(log.Take(24, 3));
    // Clear also removes the unmatched (24, 0).
    log.Clear();
    EXPECT_FALSE(log.Take(24, 0));
}

TEST(ReplyLog, WaitForAPairAlreadyThereReturnsAtOnce)
{
    sys::ScopedFakeClock clock;
    tReplyLog log;
    log.Post(16, 255);
    log.Post(16, 255);
    tStatus s;
    log.WaitFor(16, 255, s);
    log.WaitFor(16, 255, s); // two equal posts satisfy two waits
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(clock->SleepCalls(), 0u);
    EXPECT_EQ(log.Size(), 0u);
}

TEST(ReplyLog, WaitForGivesUpAfterOneHundredPauses)
{
    sys::ScopedFakeClock clock;
    tReplyLog log;
    log.Post(16, 0); // a different pair does not count
    tStatus s;
    log.WaitFor(16, 255, s);
    EXPECT_EQ(s.Code(), status::kTimeout);
    EXPECT_EQ(clock->SleepCalls(), 100u);
    // 100 pauses totalling 2000 ms, which is 20 ms each.
    EXPECT_EQ(clock->TotalSlept(), 2000u);
    EXPECT_EQ(clock->YieldCalls(), 100u);
    // The unmatched pair is still in the log.
    EXPECT_EQ(log.Size(), 1u);
}

TEST(ReplyLog, WaitsDoNothingWithAnErrorStatus)
{
    sys::ScopedFakeClock clock;
    tReplyLog log;
    log.Post(16, 255);
    tStatus s;
    s.SetCode(status::kNotOpen);
    std::pair<int32_t, int32_t> out{7, 7};
    log.WaitFor(16, 255, s);
    log.WaitForEither(16, 255, 0, 255, out, s);
    EXPECT_EQ(log.Size(), 1u);
    // out is not written while the status holds an error.
    EXPECT_EQ(out, (std::pair<int32_t, int32_t>{7, 7}));
    EXPECT_EQ(s.Code(), status::kNotOpen);
    EXPECT_EQ(clock->SleepCalls(), 0u);
}

namespace {

// A clock that posts a pair into a log when its sleep count reaches a mark,
// as if the answer arrived during that pause.
class PostingClock : public sys::iClock {
public:
    PostingClock(tReplyLog& log, uint64_t mark, int32_t code, uint8_t tag)
        : log_(log), mark_(mark), code_(code), tag_(tag)
    {
    }
    // TickCount is constant and Yield does nothing, so only the sleep count moves things here.
    uint32_t TickCount() override { return 1; }
    void Sleep(uint32_t) override
    {
        // Posting on the mark-th Sleep puts the pair in the log before the wait checks again.
        if (++sleeps == mark_)
            log_.Post(code_, tag_);
    }
    void Yield() override {}
    uint64_t sleeps = 0;

private:
    tReplyLog& log_;
    uint64_t mark_;
    int32_t code_;
    uint8_t tag_;
};

struct ClockSwap {
    // Restores the previous clock when the test's scope ends, also after a failed ASSERT.
    explicit ClockSwap(sys::iClock* c) : previous(sys::SetClock(c)) {}
    ~ClockSwap() { sys::SetClock(previous); }
    sys::iClock* previous;
};

} // namespace

TEST(ReplyLog, APairTakenOnTheLastAttemptHasArrived)
{
    tReplyLog log;
    // Posted during the 100th and last pause, the pair must still be found by the check that
    // follows it.
    PostingClock clock(log, 100, 24, 0);
    ClockSwap swap(&clock);
    tStatus s;
    log.WaitFor(24, 0, s);
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(clock.sleeps, 100u);
    EXPECT_EQ(log.Size(), 0u);
}

TEST(ReplyLog, WaitForEitherTakesWhicheverComesAndPrefersTheFirst)
{
    struct Case {
        std::vector<std::pair<int32_t, uint8_t>> posted;
        uint64_t postAtSleep; // 0: posted before the wait
        std::pair<int32_t, int32_t> out;
        int32_t code;
        size_t left;
    } cases[] = {
        {{{0, 255}}, 0, {0, 255}, 0, 0},
        {{{16, 255}}, 0, {16, 255}, 0, 0},
        {{{16, 255}, {0, 255}}, 0, {0, 255}, 0, 1}, // A wins a tie
        {{{16, 255}}, 100, {16, 255}, 0, 0},        // on the last attempt
        {{{16, 0}}, 0, {255, 255}, status::kTimeout, 1},
        {{}, 0, {255, 255}, status::kTimeout, 0},
    };
    for (const auto& c : cases) {
        tReplyLog log;
        // ~0ull as the mark is never reached, so nothing is posted during the wait.
        PostingClock clock(log, c.postAtSleep ? c.postAtSleep : ~0ull,
                           c.posted.empty() ? 0 : c.posted[0].first,
                           c.posted.empty() ? 0 : c.posted[0].second);
        ClockSwap swap(&clock);
        if (!c.postAtSleep)
            for (const auto& p : c.posted)
                log.Post(p.first, p.second);
        tStatus s;
        std::pair<int32_t, int32_t> out{-1, -1};
        // A is (0, 255) and B is (16, 255); on timeout, out becomes (255, 255).
        log.WaitForEither(0, 255, 16, 255, out, s);
        EXPECT_EQ(out, c.out) << c.code;
        EXPECT_EQ(s.Code(), c.code);
        EXPECT_EQ(log.Size(), c.left);
        EXPECT_LE(clock.sleeps, 100u);
        if (c.code == status::kTimeout) {
            EXPECT_EQ(clock.sleeps, 100u);
        }
    }
}

TEST(ReplyLog, WaiterSeesAPairPostedByAnotherThread)
{
    // Real clock and a real thread: the pair arrives while the wait pauses.
    tReplyLog log;
    std::atomic<bool> waiting{false};
    // The poster waits for the flag and then 30 ms, so the pair normally arrives while WaitFor is
    // pausing, well inside its 2 s.
    std::thread poster([&] {
        while (!waiting.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        log.Post(64, 2);
    });
    tStatus s;
    waiting = true;
    log.WaitFor(64, 2, s);
    poster.join();
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(log.Size(), 0u);
}
