#pragma once

#include "sys/Clock.h"
#include "tools/boardsim/BoardFault.h"
#include "tools/boardsim/BoardIdentity.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace boardsim {

// The board's verdicts in an acknowledge.
namespace verdict {
constexpr int8_t kDone = 0;
constexpr int8_t kBadChecksum = 1;
constexpr int8_t kBadLength = 2;
constexpr int8_t kRefused = 3; // a value the board does not accept
} // namespace verdict

struct tBoardCounters {
    uint64_t requests = 0; // well-formed request frames
    uint64_t badChecksums = 0;
    uint64_t badLengths = 0;
    uint64_t noiseBytes = 0;   // bytes that cannot start a request
    uint64_t partialDrops = 0; // incomplete requests given up after the frame time-out
    uint64_t resets = 0;
    uint64_t samples = 0; // stream periods served
    uint64_t framesSent = 0;
};

// The board's side of the host interface, without threads or I/O: bytes from
// the host go in through Receive, the answers and the sensor stream come out
// of TakeOutput, and Service runs the timers against the clock it was given.
// Every operation may be called from any thread.
class tBoardEmulator {
public:
    // An incomplete request is dropped once no byte has come for this long.
    static constexpr uint32_t kFrameTimeoutMs = 50;
    // A stream more than this many periods late starts its schedule afresh
    // instead of sending the backlog in a burst.
    static constexpr uint32_t kMaxBacklog = 8;

    // clock: the stream's time base; nullptr uses the process time layer.
    explicit tBoardEmulator(const tBoardIdentity& identity = {}, sys::iClock* clock = nullptr);

    void Receive(const uint8_t* data, size_t count);
    void Receive(const std::vector<uint8_t>& data) { Receive(data.data(), data.size()); }
    // Sends the stream samples that are due and drops a stale partial request.
    void Service();
    // Appends what the board has sent since the last call.
    size_t TakeOutput(std::vector<uint8_t>& out);
    std::vector<uint8_t> TakeOutput();
    // Milliseconds until Service has something to do (at most idleMs).
    uint32_t MillisecondsUntilDue(uint32_t idleMs) const;

    // Back to the power-on state, as after the reset frame or the adapter's reset line.
    void PowerOn();

    // Live inputs. Touch channels outside the board are refused; the wheel wraps
    // at 360 degrees, the slider stops at 511 and starts at rest (kSliderRest).
    bool SetTouch(unsigned channel, bool touched);
    bool Touch(unsigned channel) const;
    void SetWheel(unsigned angle);
    void SetSlider(unsigned position);
    bool SetSliderValue(unsigned slider, uint16_t value);
    unsigned Wheel() const;
    unsigned Slider() const;

    void InjectFault(const tFault& fault);
    void ClearFaults();

    const tBoardIdentity& Identity() const { return identity_; }
    bool IsStreaming() const;
    uint8_t SampleRate() const;
    // count 1, 2 or 4 and width 16 or 32 of the stream last started.
    void StreamFormat(unsigned& count, unsigned& width) const;
    bool KindEnabled(uint8_t kind) const;
    tBoardCounters Counters() const;

    static constexpr unsigned kWheelRange = 360;
    static constexpr unsigned kSliderMax = 511;
    // Where an untouched board's slider reads: its far end, which the engine
    // takes as no effect at all (no modulation).
    static constexpr unsigned kSliderRest = kSliderMax;

private:
    struct tActiveFault {
        tFault fault;
        uint32_t left;
    };

    uint32_t Now() const;
    void ResetStateLocked();
    void ParseLocked();
    void HandleRequestLocked(uint8_t code, const uint8_t* params, size_t count);
    void SendLocked(uint8_t code, const std::vector<uint8_t>& payload);
    // Returns the verdict that went out (an injected fault may change it).
    int8_t SendAckLocked(uint8_t request, int8_t verdict);
    void SendCapabilitiesLocked();
    void SendFlagsLocked(uint8_t kindByte);
    void SendChannelParamLocked(const uint8_t* params);
    void SendSampleLocked();
    // Uses up one turn of the first matching fault.
    bool FaultMatchesLocked(tFaultKind kind, int code, tFault* matched);
    size_t ElementCountLocked(uint8_t kind) const;
    void StartScheduleLocked(uint32_t now);

    const tBoardIdentity identity_;
    sys::iClock* clock_;
    mutable std::mutex lock_;

    // inputs
    std::vector<uint8_t> touches_;
    std::vector<uint16_t> sliderValues_;

    // protocol state
    std::vector<uint8_t> rx_;
    uint32_t lastRxTick_ = 0;
    std::vector<uint8_t> tx_;
    std::deque<tActiveFault> faults_;
    std::vector<uint8_t> channelEnabled_[2]; // kinds 0 and 2
    std::vector<uint8_t> sliderEnabled_;
    uint8_t sampleRate_ = 0;
    uint8_t formatByte_ = 0;
    bool streaming_ = false;
    uint32_t streamStart_ = 0;
    uint64_t sampleIndex_ = 0;
    tBoardCounters counters_;
};

} // namespace boardsim
