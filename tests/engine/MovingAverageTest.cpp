/*
 * Checks CMovingAverage: the rounded mean of only the newest readings within its window. It covers
 * the empty case, rounding, a full window of 255, dropping old readings and wrapping many times,
 * plus a zero-size window.
 */
#include "engine/MovingAverage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct AverageCase {
    const char* what;
    std::vector<uint8_t> added;
    uint8_t expected;
};

// Worked example: nine zeros and 255 give 25.5, which rounds up to 26. Half always rounds up, as
// in {1, 2} giving 2.
TEST(MovingAverage, RoundedMeanOfTheLastTen)
{
    const std::vector<uint8_t> tenZeros(10, 0);
    auto after = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<uint8_t> ramp;
    for (int i = 0; i < 25; ++i)
        ramp.push_back(uint8_t(i));

    const AverageCase cases[] = {
        {"empty", {}, 0},
        {"one reading", {77}, 77},
        {"half rounds up", {1, 2}, 2},
        {"below half rounds down", {1, 1, 2}, 1},
        {"top of the range", std::vector<uint8_t>(10, 255), 255},
        {"the eleventh drops the first", after({100}, tenZeros), 0},
        {"only the newest ten count", after(tenZeros, {255}), 26},
        {"wraps many times", ramp, 20}, // mean of 15..24 = 19.5
    };
    for (const auto& c : cases) {
        // Each case gets a fresh window of ten, so no readings carry over between cases.
        CMovingAverage avg(10);
        for (uint8_t v : c.added)
            avg.Add(v);
        EXPECT_EQ(avg.GetAverage(), c.expected) << c.what;
    }
}

TEST(MovingAverage, WindowOfNothingHoldsNothing)
{
    // A zero-size window ignores every Add and reports 0.
    CMovingAverage avg(0);
    avg.Add(200);
    EXPECT_EQ(avg.GetAverage(), 0);
}

} // namespace
