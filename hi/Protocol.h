#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Codes, sizes and checksums of the host-interface frames (protocol 1.0).
namespace hi {

// Command and response codes. Requests and responses share the numbers.
constexpr uint8_t kDeviceInfo = 0x00;
constexpr uint8_t kBoardType = 0x08;
constexpr uint8_t kAcknowledge = 0x10;
constexpr uint8_t kPlimCaps = 0x18;
constexpr uint8_t kSampleRate = 0x20;
constexpr uint8_t kDataFrame = 0x28; // request: start streaming; response: one data frame
constexpr uint8_t kCommand30 = 0x30;
constexpr uint8_t kEnableKind = 0x38;
constexpr uint8_t kKindFlags = 0x40;
constexpr uint8_t kCommand48 = 0x48;
constexpr uint8_t kCommand50 = 0x50;
constexpr uint8_t kChannelParam = 0x58;
constexpr uint8_t kCommand60 = 0x60;
constexpr uint8_t kSettingsFlag = 0x68;

// Tags of reply-log pairs that carry no sub-code.
constexpr uint8_t kNoTag = 255;

// Data kinds: families of sensing elements and the values they stream.
constexpr uint8_t kKindChannelValues = 0;
constexpr uint8_t kKindChannelPairs = 1;
constexpr uint8_t kKindChannelStates = 2;
constexpr uint8_t kKindSliders = 3;
constexpr uint8_t kKindGroups1D = 4;
constexpr uint8_t kKindGroups2D = 6;
constexpr uint8_t kKindGroups3D = 8;
constexpr uint8_t kNoKind = 255;
// Asks request/response 0x40 for the second flag set.
constexpr uint8_t kSecondFlagSet = 0x80;

constexpr size_t kSendBufferSize = 124;
constexpr size_t kMaxRequestFrame = 7; // request 0x50 with selector 0 or 1
constexpr uint32_t kMaxResponseLength = 0x7FF;

// 8-bit additive sum of a byte run.
uint8_t Checksum8(const uint8_t* bytes, size_t count);

// Splits the two header bytes of a response into its code (low three bits
// clear) and the 11-bit count L of bytes that follow the header.
void ParseResponseHeader(uint8_t byte0, uint8_t byte1, uint8_t& code, uint32_t& length);

// Checksum a response of code and length L carries over the payload p[0..L-2]:
// the three high length bits stay out of the sum.
uint8_t ResponseChecksum(uint8_t code, uint32_t length, const uint8_t* payload);

// A whole response frame (header, payload, checksum) as the board sends it.
// The payload is cut to the longest length the header can announce.
std::vector<uint8_t> EncodeResponseFrame(uint8_t code, const std::vector<uint8_t>& payload);

// Data-format byte of request 0x28: count 1, 2, 4 -> 0, 1, 2; bit 7 for width 32.
uint8_t DataFormatByte(int32_t count, int32_t width);

} // namespace hi
