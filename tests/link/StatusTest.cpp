#include "link/Status.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Status, FreshRecord)
{
    tStatus s;
    EXPECT_FALSE(s.HasError());
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(s.LastResponse(), 255);
    EXPECT_EQ(s.LastRequest(), 255);
}

struct CodeSequence {
    std::vector<int32_t> setCodes;
    int clear; // 0 none, 1 Clear(false), 2 Clear(true)
    int32_t expected;
    bool hasError;
};

TEST(Status, FirstErrorWinsAndClearRules)
{
    const CodeSequence cases[] = {
        {{-259, 262}, 0, 262, true}, // an error replaces a warning
        {{262, 259}, 0, 262, true},  // an error is never replaced
        {{262, -259}, 0, 262, true}, // not by a warning either
        {{-259}, 1, 0, false},       // Clear(false) drops a warning
        {{262}, 1, 262, true},       // ... and keeps an error
        {{262}, 2, 0, false},        // Clear(true) always resets
        {{-259, -1}, 0, -1, false},  // a warning replaces a warning
        {{0, 274}, 0, 274, true},
    };
    for (const auto& c : cases) {
        tStatus s;
        for (int32_t code : c.setCodes)
            s.SetCode(code);
        if (c.clear)
            s.Clear(c.clear == 2);
        EXPECT_EQ(s.Code(), c.expected) << "first code " << c.setCodes.front();
        EXPECT_EQ(s.HasError(), c.hasError) << "first code " << c.setCodes.front();
    }
}

TEST(Status, ClearKeepsLastCodes)
{
    tStatus s;
    s.SetLastResponse(40);
    s.SetLastRequest(24);
    s.SetCode(258);
    s.Clear(true);
    EXPECT_EQ(s.LastResponse(), 40);
    EXPECT_EQ(s.LastRequest(), 24);
}

TEST(Status, LastCodesFreezeOnceAnErrorIsRecorded)
{
    tStatus s;
    s.SetLastResponse(8);
    s.SetCode(274);
    s.SetLastResponse(16);
    s.SetLastRequest(0);
    EXPECT_EQ(s.LastResponse(), 8);
    EXPECT_EQ(s.LastRequest(), 255);
}

TEST(Status, CopyFrom)
{
    tStatus a, b;
    a.SetLastResponse(64);
    a.SetLastRequest(56);
    a.SetCode(262);
    b.SetCode(-259);
    b.CopyFrom(a); // errors included, even over a warning
    EXPECT_EQ(b.Code(), 262);
    EXPECT_EQ(b.LastResponse(), 64);
    EXPECT_EQ(b.LastRequest(), 56);

    b.CopyFrom(b);
    EXPECT_EQ(b.Code(), 262);

    tStatus fresh;
    b.CopyFrom(fresh); // a copy replaces an error as well
    EXPECT_EQ(b.Code(), 0);
    EXPECT_EQ(b.LastResponse(), 255);
}

TEST(Status, LockIsReentrantAndSharedAcrossThreads)
{
    tStatus s;
    {
        std::lock_guard<std::recursive_mutex> hold(s.Lock());
        s.SetCode(-259); // takes the lock again on the same thread
        EXPECT_EQ(s.Code(), -259);
    }
    std::thread a([&] {
        for (int i = 0; i < 10000; ++i)
            s.SetCode(-259);
    });
    std::thread b([&] {
        for (int i = 0; i < 10000; ++i)
            s.Clear(false);
    });
    a.join();
    b.join();
    s.SetCode(261);
    EXPECT_EQ(s.Code(), 261);
}
