/*
 * Checks CRotaryDial, which turns successive wheel angles in degrees into a clamped value. Each
 * Update adds the signed shortest difference from the previous angle to a running total. A step
 * larger than the upper step limit is dropped, but the reference angle still moves to it. GetValue
 * reports the total divided by the divisor.
 */
#include "engine/RotaryDial.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The tempo knob as the engine sets it up: 35..205, one unit per 7 degrees.
CRotaryDial TempoDial()
{
    CRotaryDial d;
    d.SetRange(35, 205);
    d.SetStepLimits(1, 45);
    d.SetDivisor(7);
    d.SetValue(35);
    return d;
}

struct DialCase {
    const char* what;
    std::vector<int32_t> angles;
    int32_t expected;
};

TEST(RotaryDial, FreshDialDefaults)
{
    CRotaryDial d;
    EXPECT_EQ(d.GetValue(), 0);
    d.Update(30); // 0..100, steps up to 1000 degrees, divisor 10
    EXPECT_EQ(d.GetValue(), 3);
    d.SetDivisor(5); // back to the minimum
    EXPECT_EQ(d.GetValue(), 0);
}

TEST(RotaryDial, TempoKnobFollowsTheWheel)
{
    // Traced: SetValue(35) stores 245. Adding 20 gives 265, and 265/7 = 37. In the 10-to-350 case,
    // eight 45-degree steps add 360, then +10 and -20 leave 595, and 595/7 = 85.
    const DialCase cases[] = {
        {"untouched", {}, 35},
        {"no movement", {0, 0, 0}, 35},
        {"up 20", {20}, 37},
        {"up 21 in small steps", {7, 14, 21}, 38},
        {"45 degrees is accepted", {45}, 41},
        {"46 degrees is a jump", {46}, 35},
        {"a jump still moves the reference", {100, 121}, 38},
        {"350 to 10 is +20", {21, 14, 7, 0, 350, 10}, 37},
        {"10 to 350 is -20", {45, 90, 135, 180, 225, 270, 315, 0, 10, 350}, 85},
        {"cannot go below the bottom stop", {350, 340, 330}, 35},
        {"back up from the bottom stop at once", {340, 0, 21}, 40},
        {"a half-turn is ignored", {180}, 35},
    };
    for (const auto& c : cases) {
        CRotaryDial d = TempoDial();
        for (int32_t a : c.angles)
            d.Update(a);
        EXPECT_EQ(d.GetValue(), c.expected) << c.what;
    }
}

TEST(RotaryDial, StopsAtTheTopAndComesBackDownAtOnce)
{
    CRotaryDial d = TempoDial();
    int32_t angle = 0;
    for (int i = 0; i < 100; ++i) { // 4000 degrees, far past the top
        angle = (angle + 40) % 360;
        d.Update(angle);
    }
    EXPECT_EQ(d.GetValue(), 205);
    // The total clamped at 205 * 7 = 1435, so one 7-degree step back gives 1428/7 = 204 with no
    // stored overshoot. The ternary keeps the angle in 0..359.
    d.Update(angle - 7 < 0 ? angle + 353 : angle - 7);
    EXPECT_EQ(d.GetValue(), 204);
}

TEST(RotaryDial, SetValueUsesTheDivisor)
{
    CRotaryDial d = TempoDial();
    d.SetValue(100);
    EXPECT_EQ(d.GetValue(), 100);
    d.Update(6);
    EXPECT_EQ(d.GetValue(), 100); // 706 / 7
    d.Update(7);
    EXPECT_EQ(d.GetValue(), 101);
}

TEST(RotaryDial, ZeroDivisorDoesNotDivideByZero)
{
    CRotaryDial d;
    d.SetDivisor(0);
    d.Update(10);
    EXPECT_EQ(d.GetValue(), 10);
}

} // namespace
