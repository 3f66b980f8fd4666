/*
 * Checks MapRange against each mapping the engine relies on, then against rounding and edge cases.
 * The edge cases cover inverted and reversed ranges, inputs outside the range, empty ranges and
 * the full int32 span. Each case gives the exact integer expected.
 */
#include "engine/MapRange.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// One call's arguments and its expected result.
struct MapCase {
    int32_t value, inLow, inHigh, outLow, outHigh;
    int32_t expected;
};

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(MapRange, TheMappingsTheEngineUses)
{
    // Inputs outside the input range clamp to the nearer output end, e.g. 1000 and -7 against
    // [511, 0]. Worked example: 255 gives (511-255)/511·127 ≈ 63.6, which rounds to 64.
    const MapCase cases[] = {
        // slider sample -> effect value, inverted
        {0, 511, 0, 0, 127, 127},
        {2, 511, 0, 0, 127, 127},
        {255, 511, 0, 0, 127, 64},
        {256, 511, 0, 0, 127, 63},
        {509, 511, 0, 0, 127, 0},
        {511, 511, 0, 0, 127, 0},
        {1000, 511, 0, 0, 127, 0},
        {-7, 511, 0, 0, 127, 127},
        // wheel sample -> angle, reversed
        {0, 0, 359, 359, 0, 359},
        {180, 0, 359, 359, 0, 179},
        {359, 0, 359, 359, 0, 0},
        {400, 0, 359, 359, 0, 0},
        // effect value -> pitch bend; the centre 64 is not 8192
        {0, 0, 127, 0, 16383, 0},
        {64, 0, 127, 0, 16383, 8256},
        {127, 0, 127, 0, 16383, 16383},
        {200, 0, 127, 0, 16383, 16383},
        // output volume -> device volume
        {0, 0, 127, 0, 65535, 0},
        {64, 0, 127, 0, 65535, 33026},
        {127, 0, 127, 0, 65535, 65535},
    };
    // The message prints the whole case, so a failure names which mapping broke.
    for (const auto& c : cases)
        EXPECT_EQ(MapRange(c.value, c.inLow, c.inHigh, c.outLow, c.outHigh), c.expected)
            << c.value << " in [" << c.inLow << ", " << c.inHigh << "] -> [" << c.outLow << ", " << c.outHigh
            << "]";
}

TEST(MapRange, RoundsHalfAwayFromZeroAndHandlesDegenerateRanges)
{
    // An empty input range gives 0, not outLow. The int32 extremes need the arithmetic to span the
    // whole range without overflow. For example, kMin in [kMax, kMin] maps to kMax.
    const MapCase cases[] = {
        {1, 0, 2, 0, 1, 1},     // +0.5
        {1, 0, 2, 0, -1, -1},   // -0.5
        {1, 0, 4, 0, -1, 0},    // -0.25
        {3, 0, 4, 0, -1, -1},   // -0.75
        {1, 0, 4, 0, 1, 0},     // +0.25
        {5, 3, 3, 0, 100, 0},   // empty input range
        {3, 3, 3, 50, 100, 0},  // empty input range, even at the point itself
        {7, 0, 10, 42, 42, 42}, // empty output range
        {kMax, kMin, kMax, 0, 100, 100},
        {kMin, kMin, kMax, 0, 100, 0},
        {kMin, kMax, kMin, kMin, kMax, kMax},
        {0, 0, 1, kMin, kMax, kMin},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapRange(c.value, c.inLow, c.inHigh, c.outLow, c.outHigh), c.expected)
            << c.value << " in [" << c.inLow << ", " << c.inHigh << "] -> [" << c.outLow << ", " << c.outHigh
            << "]";
}

} // namespace
