#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Frame layout of the host interface as the board sees it: requests come in,
// responses and data frames go out.
namespace boardsim {

namespace code {
constexpr uint8_t kDeviceInfo = 0x00;
constexpr uint8_t kBoardType = 0x08;
constexpr uint8_t kAcknowledge = 0x10;
constexpr uint8_t kCapabilities = 0x18;
constexpr uint8_t kSampleRate = 0x20;
constexpr uint8_t kStream = 0x28;
constexpr uint8_t kRequest30 = 0x30;
constexpr uint8_t kEnableKind = 0x38;
constexpr uint8_t kFlags = 0x40;
constexpr uint8_t kRequest48 = 0x48;
constexpr uint8_t kRequest50 = 0x50;
constexpr uint8_t kChannelParam = 0x58;
constexpr uint8_t kRequest60 = 0x60;
constexpr uint8_t kSettingsFlag = 0x68;
} // namespace code

// The length field of a response has 11 bits.
constexpr uint32_t kMaxResponseLength = 0x7FF;
constexpr size_t kMaxResponsePayload = kMaxResponseLength - 1;

// Sum of code, L and payload, low 8 bits (requests never exceed L = 5).
uint8_t RequestChecksum(const uint8_t* frame, size_t countBeforeChecksum);

// A response's checksum leaves the three high length bits out of the sum.
uint8_t ResponseChecksum(uint8_t code, uint32_t length, const uint8_t* payload, size_t payloadSize);

// code (multiple of 8) + payload -> header, payload, checksum. The payload is
// cut to kMaxResponsePayload bytes.
std::vector<uint8_t> BuildResponse(uint8_t code, const std::vector<uint8_t>& payload);

// Request frame with a correct checksum, for tools and tests that play the host.
std::vector<uint8_t> BuildRequest(uint8_t code, const std::vector<uint8_t>& params);

// One response as the host reads it.
struct tResponse {
    uint8_t code = 0;             // header byte AND 0xF8
    uint32_t length = 0;          // L
    std::vector<uint8_t> payload; // L - 1 bytes (empty when L = 0)
    uint8_t checksum = 0;
    bool checksumOk = false;
};

// Splits the board's byte stream into responses the way the host's reader does:
// two header bytes, then L bytes. Nothing is ever read beyond what was fed.
class tResponseSplitter {
public:
    void Feed(const uint8_t* data, size_t count);
    void Feed(const std::vector<uint8_t>& data) { Feed(data.data(), data.size()); }
    // Takes the next complete response; false while none is complete.
    bool Next(tResponse& out);
    size_t Buffered() const { return buffer_.size() - start_; }

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
};

} // namespace boardsim
