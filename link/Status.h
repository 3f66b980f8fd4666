#pragma once

#include <cstdint>
#include <mutex>

// Outcome of device-link and protocol operations. The first error recorded
// stays, so a whole sequence can run on one record and be checked once.
namespace status {
constexpr int32_t kNone = 0;
constexpr int32_t kPending = -259;          // read or write not complete yet; try again
constexpr int32_t kUnhandled = 257;         // code reached the default handler
constexpr int32_t kChecksum = 258;          // response checksum mismatch
constexpr int32_t kTimeout = 259;           // time-out or incomplete exchange
constexpr int32_t kReadFailed = 260;
constexpr int32_t kWriteFailed = 261;
constexpr int32_t kNotOpen = 262;           // device not open or cannot be opened
constexpr int32_t kLineConfig = 263;        // line settings or time-outs refused
constexpr int32_t kMissingArgument = 267;   // missing argument or object
constexpr int32_t kBadIndex = 269;          // device index outside the device list
constexpr int32_t kResetIncomplete = 270;   // reset frame not written completely
constexpr int32_t kSampleRateRange = 271;
constexpr int32_t kMissingState = 272;      // required state missing
constexpr int32_t kBadLength = 274;         // response too short or data frame of the wrong length
constexpr int32_t kNoMemory = 275;
constexpr int32_t kNoHistoryDepth = 276;
constexpr int32_t kAlreadyConnected = 277;
constexpr int32_t kNoSuchKind = 278;        // device offers no items of the requested kind
constexpr int32_t kCannotEnable = 281;      // streaming already started or reader not running
constexpr int32_t kUnsupportedFormat = 282;
constexpr int32_t kNoResponse = 255;        // lastResponse / lastRequest before any frame
}  // namespace status

class tStatus {
public:
    tStatus() = default;
    tStatus(const tStatus&) = delete;
    tStatus& operator=(const tStatus&) = delete;

    bool HasError() const;
    // Records c unless an error is already recorded.
    void SetCode(int32_t c);
    // Drops a warning (or, with force, anything) and keeps the last codes.
    void Clear(bool force);
    void CopyFrom(const tStatus& other);

    int32_t Code() const;
    int32_t LastResponse() const;
    int32_t LastRequest() const;
    // Both only take effect while no error is recorded.
    void SetLastResponse(int32_t c);
    void SetLastRequest(int32_t c);

    // The record's own lock, for callers that must update several fields as one step.
    std::recursive_mutex& Lock() const { return lock_; }

private:
    int32_t code_ = status::kNone;
    int32_t lastResponse_ = status::kNoResponse;
    int32_t lastRequest_ = status::kNoResponse;
    mutable std::recursive_mutex lock_;
};
