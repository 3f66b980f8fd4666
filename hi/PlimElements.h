#pragma once

#include <cstdint>
#include <vector>

// The board's sensing elements as its capability records describe them.
// Flags start at 2 (not reported yet) and become 0 or 1.

struct tPlimChannel {
    int32_t kindBits = 0;
    int32_t settingsFlag = 2;
    int32_t mode = 0; // 2: kind-0 values use the scaled encoding
    uint8_t paramLo = 0;
    uint8_t paramHi = 0;
    uint8_t activeLo = 0;
    uint8_t activeHi = 0;
    uint16_t paramWord = 0;
    uint16_t activeWord = 0;
    int32_t valueFlag = 2; // kind 0
    int32_t valueFlag2 = 2;
    int32_t stateFlag = 2; // kind 2
    int32_t stateFlag2 = 2;
};

struct tPlimSlider {
    std::vector<uint8_t> members; // channel numbers, in board order
    int32_t id = 0;
    int32_t flag = 2;
    int32_t flag2 = 2;
};

// A point group with Dims coordinates. The board sends one pair of words per
// coordinate; words keeps the first word of every pair, then every second.
template <int Dims> struct tPlimGroup {
    static constexpr int kDims = Dims;
    int32_t id = 0;
    uint8_t points = 0; // points per sample
    uint16_t words[2 * Dims] = {};
    std::vector<uint8_t> members;
    int32_t flag = 2;
    int32_t flag2 = 2;
};

using tPlimGroup1D = tPlimGroup<1>;
using tPlimGroup2D = tPlimGroup<2>;
using tPlimGroup3D = tPlimGroup<3>;
