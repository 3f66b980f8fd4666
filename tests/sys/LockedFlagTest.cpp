/*
 * Tests that CLockedFlag sets and clears as a single flag, that SetAndWait blocks until another
 * thread clears it, and that CLockedString keeps its own copy.
 */
#include "sys/LockedFlag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(LockedFlag, SetClearGet)
{
    CLockedFlag f;
    EXPECT_EQ(f.Get(), 0);
    f.Set();
    // A second Set still reads 1: the flag is a state, not a counter.
    f.Set();
    EXPECT_EQ(f.Get(), 1);
    f.Clear();
    EXPECT_EQ(f.Get(), 0);
}

TEST(LockedFlag, SetAndWaitReturnsOnlyAfterAnotherThreadCleared)
{
    CLockedFlag request;
    std::atomic<bool> served{false};
    std::thread worker([&] {
        while (request.Get() == 0)
            std::this_thread::yield();
        served = true; // the work is done before the flag is cleared
        request.Clear();
    });
    // served is set before Clear, so seeing it true here proves SetAndWait returned only after the
    // worker finished.
    request.SetAndWait();
    EXPECT_TRUE(served);
    EXPECT_EQ(request.Get(), 0);
    worker.join();
}

TEST(LockedString, HoldsACopy)
{
    CLockedString s;
    EXPECT_EQ(s.Get(), L"");
    std::wstring name = L"TV0001";
    s.Set(name);
    name += L"x";
    EXPECT_EQ(s.Get(), L"TV0001");
    s.Clear();
    EXPECT_EQ(s.Get(), L"");
}
