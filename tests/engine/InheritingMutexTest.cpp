// The lock the window shares with the real-time worker: it excludes and, when
// recursive, lets its holder in again; and a holder at normal priority runs
// at the priority of a real-time thread waiting for it, as the kernel reports
// the holder's effective priority.

#include "engine/InheritingMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

bool OtherThreadGets(tInheritingMutex& m)
{
    bool got = false;
    std::thread([&] {
        got = m.try_lock();
        if (got)
            m.unlock();
    }).join();
    return got;
}

TEST(InheritingMutex, ExcludesOtherThreadsAndLetsARecursiveHolderInAgain)
{
    struct tCase {
        bool recursive;
        bool holderGetsAgain;
    };
    for (const tCase c : {tCase{false, false}, tCase{true, true}}) {
        tInheritingMutex m(c.recursive);
        EXPECT_TRUE(OtherThreadGets(m)) << c.recursive;
        m.lock();
        EXPECT_FALSE(OtherThreadGets(m)) << c.recursive;
        const bool again = m.try_lock();
        EXPECT_EQ(again, c.holderGetsAgain) << c.recursive;
        if (again) {
            m.unlock();
            EXPECT_FALSE(OtherThreadGets(m)) << "one unlock of two";
        }
        m.unlock();
        EXPECT_TRUE(OtherThreadGets(m)) << c.recursive;
    }
}

// The scheduler's priority of thread tid (field 18 of its stat): 0..39 for
// normal threads, below 0 while it runs at a real-time priority.
int EffectivePriority(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // After the command name in parentheses, fields 3 onwards.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 18 && fields >> field; ++i) {
    }
    return std::stoi(field);
}

struct tBoost {
    bool mayRealtime = false;
    int before = 0; // the holder's priority before a waiter came
    bool boosted = false;
    int after = 0; // once it gave the lock up
    bool waiterGotIt = false;
};

// On a holder of its own at normal priority, whatever the test's threads run at.
tBoost HoldWhileARealTimeThreadWaits(tInheritingMutex& m)
{
    tBoost r;
    std::thread holder([&] {
        sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        const pid_t self = gettid();
        m.lock();
        r.before = EffectivePriority(self);
        std::atomic<int> state{0}; // 1 real-time and about to wait, 2 refused, 3 got the lock
        std::thread waiter([&] {
            sched_param param{};
            param.sched_priority = 2;
            if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
                state = 2;
                return;
            }
            state = 1;
            m.lock();
            m.unlock();
            state = 3;
        });
        // Bounded, real time: the waiter reaches the lock within moments.
        for (int i = 0; i < 5000 && state.load() != 2 && !r.boosted; ++i) {
            r.boosted = state.load() == 1 && EffectivePriority(self) < 0;
            if (!r.boosted)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m.unlock();
        waiter.join();
        r.mayRealtime = state.load() != 2;
        r.waiterGotIt = state.load() == 3;
        r.after = EffectivePriority(self);
    });
    holder.join();
    return r;
}

TEST(InheritingMutex, AHolderRunsAtThePriorityOfARealTimeWaiter)
{
    for (const bool recursive : {false, true}) {
        tInheritingMutex m(recursive);
        const tBoost r = HoldWhileARealTimeThreadWaits(m);
        if (!r.mayRealtime)
            GTEST_SKIP() << "this process may not set SCHED_FIFO";
        EXPECT_GE(r.before, 0) << recursive;
        EXPECT_TRUE(r.boosted) << recursive;
        EXPECT_TRUE(r.waiterGotIt) << recursive;
        EXPECT_GE(r.after, 0) << recursive << ": back to normal once the lock is given up";
    }
}

} // namespace
