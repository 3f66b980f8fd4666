/*
 * Runs decoding and request generation on two threads against one chain. It checks that readers
 * see each data frame whole and that requests and acknowledgements can share the link status. Each
 * test joins its receiver thread before its final checks, so those checks see every fed frame.
 */
#include "support/HiFrames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using hitest::Bytes;
using hitest::Chain;
using hitest::Frame;

// The receive thread decodes while the worker reads: a reader must see every
// frame whole (all 32 states of one frame, both sliders of one frame).
TEST(CapsConcurrency, ReadersNeverSeeHalfAFrame)
{
    Chain chain;
    ASSERT_TRUE(chain.MakeStreaming(1, 16, 1, 50));
    std::atomic<bool> done{false};
    // Each round writes 32 equal channel states (i & 1) and two equal slider words (0, v), so any
    // read mixing two frames would show unequal entries.
    std::thread receiver([&] {
        for (int i = 0; i < 3000; ++i) {
            const auto v = static_cast<uint8_t>(i);
            tStatus s;
            chain.Feed(Frame(hi::kDataFrame,
                             [&] {
                                 Bytes states(33, static_cast<uint8_t>(i & 1));
                                 states[0] = hi::kKindChannelStates;
                                 return states;
                             }()),
                       s);
            chain.Feed(Frame(hi::kDataFrame, {hi::kKindSliders, 0, v, 0, v}), s);
            EXPECT_EQ(s.Code(), 0);
        }
        done = true;
    });
    size_t reads = 0;
    // Reading goes on after the receiver ends until at least 500 reads are done, so checks still
    // run if the receiver finishes first.
    while (!done.load() || reads < 500) {
        tStatus s;
        std::vector<std::vector<int32_t>> states(32);
        ASSERT_TRUE(chain.caps.GetChannelStates(states, s));
        if (!states[0].empty()) {
            for (const auto& st : states)
                ASSERT_EQ(st, states[0]);
        }
        std::vector<uint16_t> wheel, slider;
        // Both slider reads happen under one hold of CapsLock, so no frame can land between them.
        std::lock_guard<std::recursive_mutex> hold(chain.caps.CapsLock()); // the lock may be entered again
        if (chain.caps.GetSliderSamples(0, wheel, 1, s) && chain.caps.GetSliderSamples(1, slider, 1, s)) {
            ASSERT_EQ(wheel, slider);
        }
        ++reads;
    }
    receiver.join();
    EXPECT_GT(reads, 0u);
    tStatus s;
    std::vector<uint16_t> wheel;
    ASSERT_TRUE(chain.caps.GetSliderSamples(0, wheel, 1, s));
    // The last round has i = 2999, whose low byte 183 is the newest slider value.
    EXPECT_EQ(wheel[0], uint16_t(2999 & 0xFF));
}

// Requests on one thread, answers on another, both touching the link status.
TEST(CapsConcurrency, RequestAndResponseSidesShareTheLinkStatus)
{
    Chain chain;
    std::thread receiver([&] {
        for (int i = 0; i < 2000; ++i) {
            tStatus s;
            chain.Feed(Frame(hi::kAcknowledge, {0x00}), s);
            chain.log.Clear();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        uint8_t frame[hi::kMaxRequestFrame];
        int32_t length = 0;
        tStatus s;
        const uint8_t rate = 50;
        chain.commands.GenerateCommand(hi::kSampleRate, &rate, 0, frame, &length, s);
        ASSERT_EQ(s.Code(), 0);
        // Four bytes: code, count 2, the rate 50 and the check byte.
        ASSERT_EQ(length, 4);
    }
    receiver.join();
    EXPECT_EQ(chain.link.LastRequest(), hi::kSampleRate);
    EXPECT_EQ(chain.link.LastResponse(), hi::kAcknowledge);
}
