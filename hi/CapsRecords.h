#pragma once

#include "hi/PlimElements.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

// The three records tCaps joins around its lock. Fields are read and written
// only with that lock held (the accessors of tCaps take it).

// Device information: response 0x00 and, for the board type, 0x08.
struct tDeviceCaps {
    uint8_t firmwareMajor = 0;
    uint8_t firmwareMinor = 0; // two BCD digits as a number: 0x10 -> 10
    int32_t optionA = 2;
    int32_t optionB = 0;
    uint8_t supportedWidths = 0; // 0x10: the 16 format, 0x20: the 32 format
    uint8_t supportedCounts = 8; // 0x01, 0x02, 0x04: counts 1, 2, 4; 8 matches none
    uint8_t boardType = 0;
    uint8_t infoByte = 0;
    std::recursive_mutex* lock = nullptr;
};

// Sensing capabilities: the board's elements and the streaming settings.
struct tPlimCaps {
    // Index of each data kind in enabledCount.
    static constexpr uint8_t kEnabledKinds[6] = {0, 2, 3, 4, 6, 8};

    uint8_t minSampleRate = 0;
    uint8_t maxSampleRate = 0;
    uint8_t paramByte = 0;
    std::vector<tPlimChannel> channels; // index = channel number
    std::vector<tPlimSlider> sliders;
    std::vector<tPlimGroup1D> groups1D;
    std::vector<tPlimGroup2D> groups2D;
    std::vector<tPlimGroup3D> groups3D;
    uint8_t dataFormat = 0; // low nibble: count 1, 2, 4; high nibble: 0x10 or 0x20 for width 16, 32
    std::recursive_mutex* lock = nullptr;
    std::array<uint8_t, 6> enabledCount = {};
};

// A sample of a point group: points points of D coordinates.
template <int D> using tGroupSample = std::vector<std::array<uint16_t, D>>;

template <typename T> using tHistory = std::deque<T>; // oldest first

// One entry of a 32-format (indexed) frame: element index and its values.
template <typename T> struct tIndexedValue {
    uint8_t index = 0;
    T value{};
    bool operator==(const tIndexedValue&) const = default;
};

template <typename T> using tIndexedFrame = std::vector<tIndexedValue<T>>;

// Sensing data: what the board streamed, as short histories per element.
struct tPlimData {
    tPlimData() = default;
    tPlimData(const tPlimData&) = delete;
    tPlimData& operator=(const tPlimData&) = delete;
    virtual ~tPlimData() = default;

    std::vector<tHistory<uint16_t>> channelValues;                               // kind 0
    std::vector<tHistory<int32_t>> channelStates;                                // kind 2
    std::vector<tHistory<uint16_t>> sliderPositions;                             // kind 3
    std::vector<std::pair<tHistory<uint16_t>, tHistory<uint16_t>>> channelPairs; // kind 1
    tHistory<float> pairStamps;
    std::vector<tHistory<tGroupSample<1>>> group1DSamples;
    std::vector<tHistory<tGroupSample<2>>> group2DSamples;
    std::vector<tHistory<tGroupSample<3>>> group3DSamples;
    tHistory<tIndexedFrame<int32_t>> wideStates;
    tHistory<tIndexedFrame<uint16_t>> wideSliders;
    tHistory<tIndexedFrame<tGroupSample<1>>> wideGroups1D;
    tHistory<tIndexedFrame<tGroupSample<2>>> wideGroups2D;
    tHistory<tIndexedFrame<tGroupSample<3>>> wideGroups3D;
    tHistory<float> timeStamps;
    double clock = 0.0;    // seconds
    uint32_t lastTick = 0; // millisecond tick of the last stamped frame
    std::recursive_mutex* lock = nullptr;
    tPlimCaps* plimCaps = nullptr;
    tHistory<int32_t> frameKinds;
};
