#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace boardsim {

// Format bits of the device information's fifth byte.
namespace format {
constexpr uint8_t kWidth16 = 0x10;
constexpr uint8_t kWidth32 = 0x20;
constexpr uint8_t kCount1 = 0x01;
constexpr uint8_t kCount2 = 0x02;
constexpr uint8_t kCount4 = 0x04;
} // namespace format

// What the board says about itself. The defaults are the keyboard board:
// type 2, 32 channels, a wheel and a slider.
struct tBoardIdentity {
    uint8_t firmwareMajor = 1;
    uint8_t firmwareMinorBcd = 0x10; // two BCD digits: 0x10 is .10
    uint8_t infoByte = 0;
    uint8_t optionBits = 0x03;
    uint8_t formats =
        format::kWidth16 | format::kWidth32 | format::kCount1 | format::kCount2 | format::kCount4;
    // Old firmware acknowledges request 0 instead of describing itself.
    bool acknowledgesDeviceInfo = false;
    uint8_t boardType = 2;
    uint16_t channelCount = 32;
    uint8_t sliderCount = 2;
    // Members of each slider, in slider order; a slider without an entry has none.
    std::vector<std::vector<uint8_t>> sliderMembers = {{12, 13, 14, 15}, {16, 17, 18, 19}};
    uint8_t minSampleRate = 10;
    uint8_t maxSampleRate = 200;
    // Per-channel records of the capability list, the same for every channel.
    uint8_t channelEntry = 0x01; // kind bits 1..0, mode 3..2
    uint8_t channelParamHi = 100;
    uint8_t channelParamLo = 0;
    uint16_t channelParamWord = 0x0400;
    uint8_t paramByte = 0;
};

// Largest counts whose records still fit in one response (11-bit length).
constexpr uint16_t kMaxChannels = 1020;
constexpr uint8_t kMaxSliders = 255;

// Empty when the identity can be served; otherwise why not.
std::string CheckIdentity(const tBoardIdentity& identity);

} // namespace boardsim
