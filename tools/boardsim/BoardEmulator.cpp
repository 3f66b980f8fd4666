/*
 * Emulates the board's side of the serial protocol under one mutex. Receive appends host bytes to
 * rx_, ParseLocked cuts them into request frames, and HandleRequestLocked answers each one through
 * SendLocked, which applies any injected faults and appends the bytes to tx_ for TakeOutput to
 * drain. Service runs two timers: it drops a partial request after kFrameTimeoutMs, and it emits
 * stream samples on a schedule derived from streamStart_, sampleIndex_ and sampleRate_. A reset
 * clears protocol state but keeps inputs, faults and counters. Methods ending in Locked expect the
 * caller to hold lock_.
 */
#include "tools/boardsim/BoardEmulator.h"

#include "tools/boardsim/BoardFrames.h"

#include <algorithm>

namespace boardsim {
namespace {

constexpr uint8_t kLongestRequest = 5; // L of the longest request (0x50 with four bytes)
constexpr uint8_t kHighestRequest = code::kSettingsFlag;

// L of a well-formed request, 0 for a frame no host builds.
uint8_t ExpectedLength(uint8_t c, const uint8_t* frame, uint8_t length)
{
    // Most codes have a fixed L. 0x50 depends on its first parameter: frame[2] of 0 or 1 needs L =
    // 5, and 2 needs L = 3. Any other value matches no L, so the frame is answered with
    // kBadLength.
    switch (c) {
    case code::kDeviceInfo:
    case code::kBoardType:
    case code::kAcknowledge:
    case code::kCapabilities:
    case code::kRequest30:
    case code::kRequest60:
        return 1;
    case code::kSampleRate:
    case code::kStream:
    case code::kFlags:
    case code::kSettingsFlag:
        return 2;
    case code::kEnableKind:
        return 4;
    case code::kRequest48:
    case code::kChannelParam:
        return 3;
    case code::kRequest50:
        // With L = 1 there is no frame[2], so the frame is rejected before that byte is read.
        if (length < 2)
            return 0;
        return frame[2] <= 1 ? 5 : (frame[2] == 2 ? 3 : 0);
    default:
        return 0;
    }
}

// Big-endian: 900 goes out as 0x03 0x84.
void AppendWord(std::vector<uint8_t>& out, uint16_t word)
{
    out.push_back(static_cast<uint8_t>(word >> 8));
    out.push_back(static_cast<uint8_t>(word & 0xFF));
}

// Packs one bit per element, most significant bit first. For example, ten set elements give 0xFF
// 0xC0, and an empty input gives an empty map.
std::vector<uint8_t> Bitmap(const std::vector<uint8_t>& bits)
{
    std::vector<uint8_t> map((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            map[i / 8] = static_cast<uint8_t>(map[i / 8] | (0x80u >> (i % 8)));
    return map;
}

} // namespace

// Returns an empty string when the identity fits the frame layout, otherwise the first problem
// found. A members list may use all but one byte of a response payload, because its record number
// takes the first byte.
std::string CheckIdentity(const tBoardIdentity& identity)
{
    if (identity.channelCount > kMaxChannels)
        return "at most " + std::to_string(kMaxChannels) + " channels fit in one record";
    if (identity.sliderCount > kMaxSliders)
        return "at most " + std::to_string(kMaxSliders) + " sliders";
    if (identity.minSampleRate == 0 || identity.minSampleRate > identity.maxSampleRate)
        return "the sample-rate range must be 1..255 with minimum <= maximum";
    for (const auto& members : identity.sliderMembers)
        if (members.size() > kMaxResponsePayload - 1)
            return "too many slider members";
    return {};
}

// Slider 1 starts at kSliderRest while slider 0, the wheel, starts at 0. ResetStateLocked sizes
// the enable flags from the same identity, so each per-element vector has channelCount or
// sliderCount entries.
tBoardEmulator::tBoardEmulator(const tBoardIdentity& identity, sys::iClock* clock)
    : identity_(identity), clock_(clock)
{
    touches_.assign(identity_.channelCount, 0);
    sliderValues_.assign(identity_.sliderCount, 0);
    if (sliderValues_.size() > 1)
        sliderValues_[1] = kSliderRest;
    ResetStateLocked();
}

uint32_t tBoardEmulator::Now() const
{
    return clock_ ? clock_->TickCount() : sys::TickCount();
}

// Clears only protocol state: touches_, sliderValues_, faults_ and counters_ survive, so a reset
// does not release a held key. The rate returns to the identity's maximum and streaming stops.
void tBoardEmulator::ResetStateLocked()
{
    for (auto& flags : channelEnabled_)
        flags.assign(identity_.channelCount, 0);
    sliderEnabled_.assign(identity_.sliderCount, 0);
    sampleRate_ = identity_.maxSampleRate;
    formatByte_ = 0;
    streaming_ = false;
    sampleIndex_ = 0;
}

// Unlike the reset frame, this also drops any partial request waiting in rx_.
void tBoardEmulator::PowerOn()
{
    std::lock_guard<std::mutex> g(lock_);
    ++counters_.resets;
    ResetStateLocked();
    rx_.clear();
    tx_.clear();
}

void tBoardEmulator::Receive(const uint8_t* data, size_t count)
{
    if (!data || count == 0)
        return;
    std::lock_guard<std::mutex> g(lock_);
    rx_.insert(rx_.end(), data, data + count);
    // The frame time-out is measured from the last chunk received, so a request that arrives
    // slowly is kept as long as bytes keep coming.
    lastRxTick_ = Now();
    ParseLocked();
}

// A request frame is the code, L, L - 1 parameters, then a checksum over the L + 1 bytes before
// it, so it occupies L + 2 bytes; setting rate 30 is 20 02 1E 40. Bytes up to pos are consumed and
// erased at the end. An incomplete frame at the tail stays for the next Receive, or for Service to
// drop.
void tBoardEmulator::ParseLocked()
{
    size_t pos = 0;
    while (pos < rx_.size()) {
        const uint8_t c = rx_[pos];
        // A request code is a multiple of 8 no higher than the last known code; anything else is
        // skipped one byte at a time as noise.
        if ((c & 0x07) != 0 || c > kHighestRequest) {
            ++counters_.noiseBytes;
            ++pos;
            continue;
        }
        if (rx_.size() - pos < 2)
            break;
        const uint8_t length = rx_[pos + 1];
        if (length == 0 || length > kLongestRequest) {
            // No request is that long, so this is no frame the board can delimit:
            // give up its first byte and resynchronise without an answer.
            ++counters_.badLengths;
            ++pos;
            continue;
        }
        if (rx_.size() - pos < static_cast<size_t>(length) + 2)
            break;
        const uint8_t* frame = rx_.data() + pos;
        pos += static_cast<size_t>(length) + 2;
        // A frame with a bad checksum is still consumed whole and answered, since its L was
        // plausible.
        if (RequestChecksum(frame, length + 1u) != frame[length + 1]) {
            ++counters_.badChecksums;
            SendAckLocked(c, verdict::kBadChecksum);
            continue;
        }
        // This is checked after the checksum, so a corrupted frame is reported as a checksum error
        // rather than a length error.
        if (ExpectedLength(c, frame, length) != length) {
            ++counters_.badLengths;
            SendAckLocked(c, verdict::kBadLength);
            continue;
        }
        ++counters_.requests;
        HandleRequestLocked(c, frame + 2, length - 1u);
    }
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(pos));
}

// Handlers that change state acknowledge first and skip the change when SendAckLocked returns a
// positive verdict. Only a PositiveAck fault can turn kDone into a positive verdict. A negative
// verdict still lets the request take effect.
void tBoardEmulator::HandleRequestLocked(uint8_t c, const uint8_t* p, size_t count)
{
    switch (c) {
    case code::kDeviceInfo:
        if (identity_.acknowledgesDeviceInfo)
            SendAckLocked(c, verdict::kDone);
        else
            SendLocked(c, {identity_.firmwareMajor, identity_.firmwareMinorBcd, identity_.infoByte,
                           identity_.optionBits, identity_.formats});
        return;
    case code::kBoardType:
        SendLocked(c, {identity_.boardType});
        return;
    case code::kAcknowledge:
        // The reset frame: the board restarts, and whatever it had queued is lost.
        ++counters_.resets;
        ResetStateLocked();
        tx_.clear();
        return;
    case code::kCapabilities:
        // The capability records follow the acknowledge unless it became an error verdict.
        if (SendAckLocked(c, verdict::kDone) <= 0)
            SendCapabilitiesLocked();
        return;
    case code::kSampleRate: {
        const uint8_t rate = p[0];
        if (rate < identity_.minSampleRate || rate > identity_.maxSampleRate || rate == 0) {
            SendAckLocked(c, verdict::kRefused);
            return;
        }
        if (SendAckLocked(c, verdict::kDone) > 0)
            return;
        sampleRate_ = rate;
        // A new rate while streaming restarts the schedule, so the next sample falls one new
        // period from now.
        if (streaming_)
            StartScheduleLocked(Now());
        return;
    }
    case code::kStream: {
        // The low seven bits select the per-sample count as a power of two (0, 1, 2 give 1, 2, 4),
        // and the high bit selects the 32-bit width; 0x81 asks for count 2 at width 32. Both bits
        // must be among the identity's formats.
        const uint8_t shift = p[0] & 0x7F;
        const uint8_t countBit = shift <= 2 ? static_cast<uint8_t>(1u << shift) : 0;
        const uint8_t widthBit = (p[0] & 0x80) ? format::kWidth32 : format::kWidth16;
        if (countBit == 0 || (identity_.formats & countBit) == 0 || (identity_.formats & widthBit) == 0) {
            SendAckLocked(c, verdict::kRefused);
            return;
        }
        if (SendAckLocked(c, verdict::kDone) > 0)
            return;
        formatByte_ = p[0];
        streaming_ = true;
        StartScheduleLocked(Now());
        return;
    }
    case code::kEnableKind: {
        // p[0] names the kind, p[1] switches all its elements on (non-zero) or off;
        // p[2] is a sensing setting the emulator does not model.
        std::vector<uint8_t>* flags = nullptr;
        // Kind 1 has no enable flags here and is refused, as is any kind whose element list is
        // empty on this board.
        if (p[0] == 0)
            flags = &channelEnabled_[0];
        else if (p[0] == 2)
            flags = &channelEnabled_[1];
        else if (p[0] == 3)
            flags = &sliderEnabled_;
        if (!flags || flags->empty()) {
            SendAckLocked(c, verdict::kRefused);
            return;
        }
        if (SendAckLocked(c, verdict::kDone) > 0)
            return;
        std::fill(flags->begin(), flags->end(), static_cast<uint8_t>(p[1] != 0 ? 1 : 0));
        return;
    }
    case code::kFlags:
        SendFlagsLocked(p[0]);
        return;
    case code::kChannelParam:
        SendChannelParamLocked(p);
        return;
    case code::kSettingsFlag:
        // Answers the channel with a setting of 0 for each channel that exists.
        if (p[0] >= identity_.channelCount) {
            SendAckLocked(c, verdict::kRefused);
            return;
        }
        SendLocked(c, {p[0], 0});
        return;
    default:
        // 0x30, 0x48, 0x50 and 0x60 are accepted without an answer.
        (void)count;
        return;
    }
}

// Sends the capability records as separate frames, each starting with its record number 1 to 8,
// and ends with a lone 0 record. Each frame passes through SendLocked, so a fault can hit one
// record without the others. Record 8 is an all-zero bitmap of (channels + 7) / 8 bytes, for
// example 2 bytes for 12 channels.
void tBoardEmulator::SendCapabilitiesLocked()
{
    const size_t channels = identity_.channelCount;
    std::vector<uint8_t> record;

    record.assign(1, 1);
    record.insert(record.end(), channels, identity_.channelEntry);
    SendLocked(code::kCapabilities, record);

    record.assign(1, 2);
    for (unsigned i = 0; i < identity_.sliderCount; ++i)
        record.push_back(static_cast<uint8_t>(i));
    SendLocked(code::kCapabilities, record);

    // Each members record fills the first slider that has none yet, so stop at
    // the first slider without members rather than fill the wrong one.
    for (unsigned i = 0; i < identity_.sliderCount && i < identity_.sliderMembers.size(); ++i) {
        const auto& members = identity_.sliderMembers[i];
        if (members.empty())
            break;
        record.assign(1, 3);
        record.insert(record.end(), members.begin(), members.end());
        SendLocked(code::kCapabilities, record);
    }

    record.assign(1, 4);
    for (size_t i = 0; i < channels; ++i) {
        record.push_back(identity_.channelParamHi);
        record.push_back(identity_.channelParamLo);
    }
    SendLocked(code::kCapabilities, record);

    record.assign(1, 5);
    for (size_t i = 0; i < channels; ++i)
        AppendWord(record, identity_.channelParamWord);
    SendLocked(code::kCapabilities, record);

    SendLocked(code::kCapabilities, {6, identity_.paramByte});
    SendLocked(code::kCapabilities, {7, identity_.minSampleRate, identity_.maxSampleRate});

    record.assign(1, 8);
    const std::vector<uint8_t> settings = Bitmap(std::vector<uint8_t>(channels, 0));
    record.insert(record.end(), settings.begin(), settings.end());
    SendLocked(code::kCapabilities, record);

    SendLocked(code::kCapabilities, {0});
}

// Kind 1 counts channels here, although SendFlagsLocked builds no bits for it.
size_t tBoardEmulator::ElementCountLocked(uint8_t kind) const
{
    switch (kind) {
    case 0:
    case 1:
    case 2:
        return identity_.channelCount;
    case 3:
        return identity_.sliderCount;
    default:
        return 0;
    }
}

// The high bit of kindByte asks for what each element could stream rather than what is enabled.
// The answer echoes kindByte and then the bitmap; a kind other than 0, 2 or 3 gets the echo alone.
void tBoardEmulator::SendFlagsLocked(uint8_t kindByte)
{
    const uint8_t kind = kindByte & 0x7F;
    const bool second = (kindByte & 0x80) != 0;
    std::vector<uint8_t> bits;
    if (kind == 0 || kind == 2 || kind == 3) {
        if (second)
            bits.assign(ElementCountLocked(kind), 1); // every element can stream the kind
        else
            bits = kind == 3 ? sliderEnabled_ : channelEnabled_[kind == 0 ? 0 : 1];
    }
    std::vector<uint8_t> payload(1, kindByte);
    const std::vector<uint8_t> map = Bitmap(bits);
    payload.insert(payload.end(), map.begin(), map.end());
    SendLocked(code::kFlags, payload);
}

// Selector 2 needs no channel. Selectors 0 and 1 refuse a channel outside the board and answer the
// high and low bytes, or the 16-bit word, for that channel.
void tBoardEmulator::SendChannelParamLocked(const uint8_t* p)
{
    const uint8_t selector = p[0];
    if (selector == 2) {
        SendLocked(code::kChannelParam, {2, identity_.paramByte});
        return;
    }
    if (selector > 2 || p[1] >= identity_.channelCount) {
        SendAckLocked(code::kChannelParam, verdict::kRefused);
        return;
    }
    if (selector == 0) {
        SendLocked(code::kChannelParam, {0, p[1], identity_.channelParamHi, identity_.channelParamLo});
        return;
    }
    std::vector<uint8_t> payload{1, p[1]};
    AppendWord(payload, identity_.channelParamWord);
    SendLocked(code::kChannelParam, payload);
}

// Resetting the index together with the start keeps the due time of sample n at start + (n + 1) *
// 1000 / rate.
void tBoardEmulator::StartScheduleLocked(uint32_t now)
{
    streamStart_ = now;
    sampleIndex_ = 0;
}

// One period can produce up to three frames: raw values, touch states and slider values, each sent
// only while at least one element of its kind is enabled. The samples counter counts periods even
// when no frame goes out. In the 32-bit format each touch and slider entry is preceded by its
// element index.
void tBoardEmulator::SendSampleLocked()
{
    ++counters_.samples;
    const bool wide = (formatByte_ & 0x80) != 0;
    std::vector<uint8_t> payload;

    // Raw channel values exist only in the fixed-array layout.
    if (!wide &&
        std::find(channelEnabled_[0].begin(), channelEnabled_[0].end(), 1) != channelEnabled_[0].end()) {
        // Raw values are synthetic: 900 for a touched channel and 100 otherwise.
        payload.assign(1, 0);
        for (size_t i = 0; i < channelEnabled_[0].size(); ++i)
            if (channelEnabled_[0][i])
                AppendWord(payload, touches_[i] ? 900 : 100);
        SendLocked(code::kStream, payload);
    }

    const auto& states = channelEnabled_[1];
    if (std::find(states.begin(), states.end(), 1) != states.end()) {
        payload.assign(1, 2);
        for (size_t i = 0; i < states.size(); ++i) {
            if (!states[i])
                continue;
            if (wide) {
                // The index must fit in one byte, so touch channels beyond 255 are left out of
                // wide frames.
                if (i > 0xFF)
                    break;
                payload.push_back(static_cast<uint8_t>(i));
            }
            payload.push_back(touches_[i]);
        }
        SendLocked(code::kStream, payload);
    }

    if (std::find(sliderEnabled_.begin(), sliderEnabled_.end(), 1) != sliderEnabled_.end()) {
        payload.assign(1, 3);
        for (size_t i = 0; i < sliderEnabled_.size(); ++i) {
            if (!sliderEnabled_[i])
                continue;
            if (wide)
                payload.push_back(static_cast<uint8_t>(i));
            AppendWord(payload, sliderValues_[i]);
        }
        SendLocked(code::kStream, payload);
    }
}

void tBoardEmulator::Service()
{
    std::lock_guard<std::mutex> g(lock_);
    const uint32_t now = Now();
    // A stale partial request is dropped here, since ParseLocked only runs when bytes arrive.
    if (!rx_.empty() && now - lastRxTick_ >= kFrameTimeoutMs) {
        ++counters_.partialDrops;
        rx_.clear();
    }
    if (!streaming_ || sampleRate_ == 0)
        return;
    const uint32_t period = 1000u / sampleRate_;
    for (;;) {
        // Due times come from the start and the index rather than from adding the period each
        // time, so rounding does not accumulate. At rate 30, samples fall 33, 66 and 100 ms after
        // the start, where repeated addition of 33 would give 99.
        const uint32_t due = streamStart_ + static_cast<uint32_t>(((sampleIndex_ + 1) * 1000u) / sampleRate_);
        // A signed difference of unsigned ticks keeps the comparison working when the tick counter
        // wraps.
        const int32_t late = static_cast<int32_t>(now - due);
        if (late < 0)
            break;
        SendSampleLocked();
        // At rate 30 the period is 33 ms, so a sample more than 264 ms late is sent once and the
        // schedule restarts from now instead of releasing the whole backlog.
        if (static_cast<uint32_t>(late) > period * kMaxBacklog) {
            StartScheduleLocked(now);
            break;
        }
        ++sampleIndex_;
    }
}

// Mirrors the two timers in Service, so a caller can sleep until the earliest of the frame
// time-out, the next sample or idleMs; 0 means Service has work now.
uint32_t tBoardEmulator::MillisecondsUntilDue(uint32_t idleMs) const
{
    std::lock_guard<std::mutex> g(lock_);
    const uint32_t now = Now();
    uint32_t wait = idleMs;
    if (!rx_.empty()) {
        const uint32_t waited = now - lastRxTick_;
        wait = std::min(wait, waited >= kFrameTimeoutMs ? 0u : kFrameTimeoutMs - waited);
    }
    if (streaming_ && sampleRate_ != 0) {
        const uint32_t due = streamStart_ + static_cast<uint32_t>(((sampleIndex_ + 1) * 1000u) / sampleRate_);
        const int32_t left = static_cast<int32_t>(due - now);
        wait = std::min(wait, left > 0 ? static_cast<uint32_t>(left) : 0u);
    }
    return wait;
}

// Matches the first fault of the given kind whose code is negative or equal to c. A finite fault
// counts down one use and is removed at zero; kForever faults stay. The iterator is not used after
// erase because the function returns at once.
bool tBoardEmulator::FaultMatchesLocked(tFaultKind kind, int c, tFault* matched)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->fault.kind != kind || (it->fault.code >= 0 && it->fault.code != c))
            continue;
        if (matched)
            *matched = it->fault;
        if (it->left != tFault::kForever && --it->left == 0)
            faults_.erase(it);
        return true;
    }
    return false;
}

// Only a kDone verdict can be replaced: a PositiveAck fault makes it positive (5 by default),
// otherwise a NegativeAck fault makes it negative (-1 by default). Both faults are matched against
// the request's code, not kAcknowledge.
int8_t tBoardEmulator::SendAckLocked(uint8_t request, int8_t verdictByte)
{
    tFault fault;
    if (verdictByte == verdict::kDone) {
        if (FaultMatchesLocked(tFaultKind::PositiveAck, request, &fault))
            verdictByte = static_cast<int8_t>(fault.value > 0 ? fault.value : 5);
        else if (FaultMatchesLocked(tFaultKind::NegativeAck, request, &fault))
            verdictByte = static_cast<int8_t>(fault.value < 0 ? fault.value : -1);
    }
    SendLocked(code::kAcknowledge, {static_cast<uint8_t>(verdictByte)});
    return verdictByte;
}

// Faults apply in a fixed order. Silence drops the frame and leaves the other faults unused;
// OversizeLength replaces the frame with a header announcing L = 2047 plus filler; WrongChecksum
// bumps the last byte; Truncate cuts the frame; Garbage prepends noise. Each matching fault uses
// up one turn, even when several hit the same frame.
void tBoardEmulator::SendLocked(uint8_t c, const std::vector<uint8_t>& payload)
{
    tFault fault;
    if (FaultMatchesLocked(tFaultKind::Silence, c, nullptr))
        return;
    std::vector<uint8_t> frame = BuildResponse(c, payload);
    if (FaultMatchesLocked(tFaultKind::OversizeLength, c, nullptr)) {
        frame.assign(2 + kMaxResponseLength, 0xFF);
        frame[0] = static_cast<uint8_t>((c & 0xF8) | 0x07);
        frame[1] = 0xFF;
    }
    if (FaultMatchesLocked(tFaultKind::WrongChecksum, c, nullptr))
        frame.back() = static_cast<uint8_t>(frame.back() + 1);
    if (FaultMatchesLocked(tFaultKind::Truncate, c, &fault)) {
        // The default keeps the header and half the rest, so a 6-byte frame is cut to 2 + 4 / 2 =
        // 4 bytes. A value longer than the frame keeps it whole.
        const size_t keep = fault.value > 0 ? static_cast<size_t>(fault.value) : 2 + (frame.size() - 2) / 2;
        frame.resize(std::min(keep, frame.size()));
    }
    if (FaultMatchesLocked(tFaultKind::Garbage, c, &fault)) {
        // The noise is a fixed sequence, so every run produces the same bytes.
        const size_t noise = fault.value > 0 ? static_cast<size_t>(fault.value) : 7;
        std::vector<uint8_t> bytes(noise);
        for (size_t i = 0; i < noise; ++i)
            bytes[i] = static_cast<uint8_t>(0xA5 + 0x3B * i);
        frame.insert(frame.begin(), bytes.begin(), bytes.end());
    }
    ++counters_.framesSent;
    tx_.insert(tx_.end(), frame.begin(), frame.end());
}

// Appends to out without clearing it and returns how many bytes were added; the board's queue is
// emptied.
size_t tBoardEmulator::TakeOutput(std::vector<uint8_t>& out)
{
    std::lock_guard<std::mutex> g(lock_);
    const size_t n = tx_.size();
    out.insert(out.end(), tx_.begin(), tx_.end());
    tx_.clear();
    return n;
}

std::vector<uint8_t> tBoardEmulator::TakeOutput()
{
    std::vector<uint8_t> out;
    TakeOutput(out);
    return out;
}

bool tBoardEmulator::SetTouch(unsigned channel, bool touched)
{
    std::lock_guard<std::mutex> g(lock_);
    if (channel >= touches_.size())
        return false;
    touches_[channel] = touched ? 1 : 0;
    return true;
}

bool tBoardEmulator::Touch(unsigned channel) const
{
    std::lock_guard<std::mutex> g(lock_);
    return channel < touches_.size() && touches_[channel] != 0;
}

void tBoardEmulator::SetWheel(unsigned angle)
{
    // For example, 370 becomes 10.
    SetSliderValue(0, static_cast<uint16_t>(angle % kWheelRange));
}

void tBoardEmulator::SetSlider(unsigned position)
{
    // Positions above kSliderMax are clamped, so 600 reads 511. Both setters do nothing on a board
    // without that slider.
    SetSliderValue(1, static_cast<uint16_t>(std::min(position, kSliderMax)));
}

bool tBoardEmulator::SetSliderValue(unsigned slider, uint16_t value)
{
    std::lock_guard<std::mutex> g(lock_);
    if (slider >= sliderValues_.size())
        return false;
    sliderValues_[slider] = value;
    return true;
}

unsigned tBoardEmulator::Wheel() const
{
    std::lock_guard<std::mutex> g(lock_);
    // Reads 0 when the board has no wheel; Slider likewise reads 0 without a second slider.
    return sliderValues_.empty() ? 0 : sliderValues_[0];
}

unsigned tBoardEmulator::Slider() const
{
    std::lock_guard<std::mutex> g(lock_);
    return sliderValues_.size() < 2 ? 0 : sliderValues_[1];
}

void tBoardEmulator::InjectFault(const tFault& fault)
{
    // A count of 0 adds nothing; kForever keeps the fault until ClearFaults.
    if (fault.count == 0)
        return;
    std::lock_guard<std::mutex> g(lock_);
    faults_.push_back({fault, fault.count});
}

void tBoardEmulator::ClearFaults()
{
    std::lock_guard<std::mutex> g(lock_);
    faults_.clear();
}

bool tBoardEmulator::IsStreaming() const
{
    std::lock_guard<std::mutex> g(lock_);
    return streaming_;
}

uint8_t tBoardEmulator::SampleRate() const
{
    std::lock_guard<std::mutex> g(lock_);
    return sampleRate_;
}

void tBoardEmulator::StreamFormat(unsigned& count, unsigned& width) const
{
    std::lock_guard<std::mutex> g(lock_);
    // Before any stream request formatByte_ is 0, giving count 1 and width 16. Shifts above 2 are
    // capped at a count of 4.
    count = 1u << std::min(formatByte_ & 0x7F, 2);
    width = (formatByte_ & 0x80) ? 32 : 16;
}

bool tBoardEmulator::KindEnabled(uint8_t kind) const
{
    std::lock_guard<std::mutex> g(lock_);
    const std::vector<uint8_t>* flags = kind == 0   ? &channelEnabled_[0]
                                        : kind == 2 ? &channelEnabled_[1]
                                        : kind == 3 ? &sliderEnabled_
                                                    : nullptr;
    // True when any element of the kind is enabled. Kinds other than 0, 2 and 3 are always false.
    return flags && std::find(flags->begin(), flags->end(), 1) != flags->end();
}

tBoardCounters tBoardEmulator::Counters() const
{
    std::lock_guard<std::mutex> g(lock_);
    // Returns a copy taken under the lock.
    return counters_;
}

} // namespace boardsim
