/*
 * Decodes the board's device information, capability records and flag bitmaps into element records
 * (channels, sliders, 1D/2D/3D groups), then sizes one sample history per enabled element. The
 * response chain calls the Decode methods with the lock already held. The public accessors take
 * the same recursive lock, and those given a status return zero or false without reading anything
 * once it holds an error. The setup order is: records and bitmaps are decoded, FinishCaps fills
 * the active fields, SetHistoryDepth precedes PrepareStore, and SetCurrentSampleRate derives the
 * history span. Clear empties the histories; deep also drops the records so the store can be
 * prepared again.
 */
#include "hi/Caps.h"

#include "hi/Protocol.h"

#include <algorithm>

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

uint16_t Word(const uint8_t* d)
{
    // Reads a big-endian word: bytes 0x12, 0x34 give 0x1234.
    return static_cast<uint16_t>((d[0] << 8) | d[1]);
}

// Bit i of a bitmap whose first element is the most significant bit of byte 0.
int32_t BitmapBit(const uint8_t* d, size_t i)
{
    // For example, i = 9 reads byte 1 shifted right by 7 - 1 = 6, which is that byte's
    // second-highest bit.
    return (d[i / 8] >> (7 - i % 8)) & 1;
}

// Maps a streamed kind to its slot in enabledCount. Any other kind gives -1, so callers skip it
// and no slot is touched.
int EnabledIndex(uint8_t kind)
{
    switch (kind) {
    case hi::kKindChannelValues:
        return 0;
    case hi::kKindChannelStates:
        return 1;
    case hi::kKindSliders:
        return 2;
    case hi::kKindGroups1D:
        return 3;
    case hi::kKindGroups2D:
        return 4;
    case hi::kKindGroups3D:
        return 5;
    default:
        return -1;
    }
}

template <typename Element> void AppendMembers(std::vector<Element>& list, const uint8_t* d, uint32_t n)
{
    // Members go to the first element whose member list is still empty, so successive member
    // records fill elements in order. Once every element has members, further records are dropped.
    // A record with n = 0 leaves its element empty, so the next record lands on the same element.
    auto it = std::find_if(list.begin(), list.end(), [](const Element& e) { return e.members.empty(); });
    if (it != list.end())
        it->members.insert(it->members.end(), d, d + n);
}

template <typename Group> void AppendGroup(std::vector<Group>& list, const uint8_t* d, uint32_t n)
{
    constexpr uint32_t kWords = 2 * Group::kDims;
    // Layout: byte 0 id, byte 1 points, byte 2 unused, then kWords big-endian words from byte 3.
    // With kDims 2, kWords is 4 and a record needs at least 11 bytes; a shorter record adds no
    // group.
    if (n < 3 + 2 * kWords)
        return;
    Group g;
    g.id = d[0];
    g.points = d[1];
    // The board sends (first, second) word pairs per coordinate; keep all firsts, then all seconds.
    for (uint32_t w = 0; w < kWords; ++w) {
        const uint32_t coordinate = w / 2, second = w % 2;
        // With kDims 2, w = 0..3 reads (c0 first, c0 second, c1 first, c1 second) and stores them
        // at words[0], words[2], words[1], words[3].
        g.words[second * Group::kDims + coordinate] = Word(d + 3 + 2 * w);
    }
    list.push_back(std::move(g));
}

// Sets the chosen flag of element i from bit i while bits remain.
template <typename Element, typename Flag>
void ApplyBitmap(std::vector<Element>& list, Flag flag, const uint8_t* d, uint32_t n)
{
    const size_t bits = static_cast<size_t>(n) * 8;
    // n bytes cover 8n elements; n = 1 sets elements 0..7. Elements beyond the bits keep their
    // flag, and bits beyond the list are ignored.
    for (size_t i = 0; i < list.size() && i < bits; ++i)
        list[i].*flag = BitmapBit(d, i);
}

template <typename Element> uint8_t CountFirstFlags(const std::vector<Element>& list, int32_t Element::*flag)
{
    size_t count = 0;
    for (const auto& e : list)
        count += (e.*flag == 1);
    // Only flags equal to exactly 1 count. The count is clamped so 300 enabled elements report 255
    // instead of wrapping to 44.
    return static_cast<uint8_t>(std::min<size_t>(count, 255));
}

} // namespace

tCaps::tCaps()
{
    // All three bases point at this object's own mutex, so their accessors and this class's
    // serialize on one lock.
    tDeviceCaps::lock = &capsLock_;
    tPlimCaps::lock = &capsLock_;
    tPlimData::lock = &capsLock_;
    plimCaps = this;
}

tCaps::~tCaps()
{
    // A deep clear, so records and histories are released under the lock.
    Clear(true);
}

bool tCaps::Clear(bool deep)
{
    // The first pass empties each history but keeps the vectors, so their number still matches
    // what PrepareStore created. historyDepth, sampleRate and the cached enabled counts are kept
    // even on a deep clear.
    Guard g(capsLock_);
    for (auto& h : channelValues)
        h.clear();
    for (auto& h : channelStates)
        h.clear();
    for (auto& h : sliderPositions)
        h.clear();
    for (auto& pair : channelPairs) {
        pair.first.clear();
        pair.second.clear();
    }
    for (auto& h : group1DSamples)
        h.clear();
    for (auto& h : group2DSamples)
        h.clear();
    for (auto& h : group3DSamples)
        h.clear();
    wideStates.clear();
    wideSliders.clear();
    wideGroups1D.clear();
    wideGroups2D.clear();
    wideGroups3D.clear();
    pairStamps.clear();
    timeStamps.clear();
    frameKinds.clear();
    clock = 0.0;
    lastTick = 0;
    // Resetting requestedDepth and storePrepared means SetHistoryDepth must be called again before
    // PrepareStore will build a store.
    if (deep) {
        channelValues.clear();
        channelStates.clear();
        sliderPositions.clear();
        channelPairs.clear();
        group1DSamples.clear();
        group2DSamples.clear();
        group3DSamples.clear();
        requestedDepth = 0;
        storePrepared = 0;
        channels.clear();
        sliders.clear();
        groups1D.clear();
        groups2D.clear();
        groups3D.clear();
        minSampleRate = 0;
        maxSampleRate = 0;
    }
    return true;
}

bool tCaps::SetHistoryDepth(int32_t samples)
{
    Guard g(capsLock_);
    requestedDepth = samples;
    return true;
}

bool tCaps::PrepareStore()
{
    Guard g(capsLock_);
    // Once prepared, later calls succeed without resizing, even if the depth or the flags changed.
    // Only Clear(true) allows a rebuild.
    if (storePrepared)
        return true;
    // A negative depth would make every history unbounded; treat it like none.
    if (requestedDepth <= 0)
        return false;
    historyDepth = static_cast<uint32_t>(requestedDepth);
    // Refreshes every cached count first; the lambda below then reads only the cache. With three
    // sliders whose first flag is 1, three slider histories are made.
    for (uint8_t kind : kEnabledKinds)
        CountEnabledLocked(kind, true);
    const auto count = [this](uint8_t kind) { return static_cast<size_t>(CountEnabledLocked(kind, false)); };
    channelValues.assign(count(hi::kKindChannelValues), {});
    channelStates.assign(count(hi::kKindChannelStates), {});
    // Channel pairs are sized by the channel-values count, not the channel-states count.
    channelPairs.assign(count(hi::kKindChannelValues), {});
    sliderPositions.assign(count(hi::kKindSliders), {});
    group1DSamples.assign(count(hi::kKindGroups1D), {});
    group2DSamples.assign(count(hi::kKindGroups2D), {});
    group3DSamples.assign(count(hi::kKindGroups3D), {});
    storePrepared = 1;
    return true;
}

void tCaps::FinishCaps()
{
    Guard g(capsLock_);
    for (auto& c : channels) {
        // A channel with settings flag 1 takes its decoded parameters. Any other value gives the
        // defaults 100, 0 and 0xFFFF.
        if (c.settingsFlag == 1) {
            c.activeHi = c.paramHi;
            c.activeLo = c.paramLo;
            c.activeWord = c.paramWord;
        } else {
            c.activeHi = 100;
            c.activeLo = 0;
            c.activeWord = 0xFFFF;
        }
    }
}

bool tCaps::ResetCaps()
{
    Guard g(capsLock_);
    // Refused while any record list is non-empty; the rate range is then left as it is.
    if (!channels.empty() || !sliders.empty() || !groups1D.empty() || !groups2D.empty() || !groups3D.empty())
        return false;
    minSampleRate = 0;
    maxSampleRate = 0;
    return true;
}

void tCaps::SetCurrentSampleRate(double rate)
{
    Guard g(capsLock_);
    sampleRate = rate;
    // historyDepth 256 at 50 Hz gives 5.12 seconds. A zero or negative rate gives -1.
    historySeconds = rate > 0.0 ? historyDepth / rate : -1.0;
}

double tCaps::GetCurrentSampleRate() const
{
    Guard g(capsLock_);
    return sampleRate;
}

bool tCaps::GetSliderSamples(uint8_t index, std::vector<uint16_t>& out, uint32_t count, tStatus& status) const
{
    if (status.HasError())
        return false;
    Guard g(capsLock_);
    if (index >= sliderPositions.size())
        return false;
    const auto& h = sliderPositions[index];
    // Asking for more samples than are held fails and leaves out untouched. A count of 0 succeeds
    // with an empty out.
    if (h.size() < count)
        return false;
    out.assign(h.end() - count, h.end());
    return true;
}

bool tCaps::GetChannelStates(std::vector<std::vector<int32_t>>& out, tStatus& status) const
{
    if (status.HasError())
        return false;
    Guard g(capsLock_);
    // The caller sizes out. Entries past the last history are cleared, and histories past out's
    // size are not copied.
    for (size_t i = 0; i < out.size(); ++i) {
        if (i < channelStates.size())
            out[i].assign(channelStates[i].begin(), channelStates[i].end());
        else
            out[i].clear();
    }
    return true;
}

tDeviceCaps tCaps::CopyDeviceCaps() const
{
    Guard g(capsLock_);
    // Returns only the tDeviceCaps part of this object, copied while the lock is held.
    return *this;
}

uint8_t tCaps::GetBoardType(tStatus& status) const
{
    if (status.HasError())
        return 0;
    Guard g(capsLock_);
    return boardType;
}

uint8_t tCaps::GetSupportedCounts(tStatus& status) const
{
    if (status.HasError())
        return 0;
    Guard g(capsLock_);
    return supportedCounts;
}

uint8_t tCaps::GetSupportedWidths(tStatus& status) const
{
    if (status.HasError())
        return 0;
    Guard g(capsLock_);
    return supportedWidths;
}

float tCaps::GetFirmwareVersion(tStatus& status) const
{
    if (status.HasError())
        return 0.0f;
    Guard g(capsLock_);
    // The minor part counts hundredths: major 1 and minor 23 give 1.23.
    return static_cast<float>(firmwareMajor) + static_cast<float>(firmwareMinor) / 100.0f;
}

bool tCaps::SetDataFormat(int32_t count, int32_t width, tStatus& status)
{
    if (status.HasError())
        return false;
    // A rejected count or width leaves the stored format unchanged.
    if ((count != 1 && count != 2 && count != 4) || (width != 16 && width != 32))
        return false;
    Guard g(capsLock_);
    // Count sits in the low nibble and width in the high one, so the OR packs both: 2 | 32 gives
    // 0x22.
    dataFormat = static_cast<uint8_t>(count | width);
    return true;
}

bool tCaps::GetDataFormat(int32_t& count, int32_t& width, tStatus& status) const
{
    if (status.HasError())
        return false;
    Guard g(capsLock_);
    count = dataFormat & 0x0F;
    width = dataFormat & 0xF0;
    return true;
}

namespace {
template <typename List> uint8_t ListCount(const List& list)
{
    // Clamped so the uint8_t count cannot wrap past 255 elements.
    return static_cast<uint8_t>(std::min<size_t>(list.size(), 255));
}
} // namespace

uint8_t tCaps::GetChannelCount(tStatus& status) const
{
    if (status.HasError())
        return 0;
    Guard g(capsLock_);
    return ListCount(channels);
}

uint8_t tCaps::GetSliderCount(tStatus& status) const
{
    if (status.HasError())
        return 0;
    Guard g(capsLock_);
    return ListCount(sliders);
}

uint8_t tCaps::GetGroup1DCount(tStatus& status) const
{
    if (status.HasError())
        return 0;
    Guard g(capsLock_);
    return ListCount(groups1D);
}

uint8_t tCaps::GetGroup2DCount(tStatus& status) const
{
    if (status.HasError())
        return 0;
    Guard g(capsLock_);
    return ListCount(groups2D);
}

uint8_t tCaps::GetGroup3DCount(tStatus& status) const
{
    if (status.HasError())
        return 0;
    Guard g(capsLock_);
    return ListCount(groups3D);
}

bool tCaps::GetSampleRateRange(uint8_t& minRate, uint8_t& maxRate, tStatus& status) const
{
    if (status.HasError())
        return false;
    Guard g(capsLock_);
    minRate = minSampleRate;
    maxRate = maxSampleRate;
    return true;
}

uint8_t tCaps::CountEnabled(uint8_t kind, tStatus& status, bool refresh)
{
    if (status.HasError())
        return 0;
    Guard g(capsLock_);
    return CountEnabledLocked(kind, refresh);
}

// The caller holds the lock. An unknown kind returns 0 and leaves the cache alone. Without
// refresh, the count from the last refresh of that kind is returned.
uint8_t tCaps::CountEnabledLocked(uint8_t kind, bool refresh)
{
    const int slot = EnabledIndex(kind);
    if (slot < 0)
        return 0;
    if (!refresh)
        return enabledCount[slot];
    uint8_t count = 0;
    switch (kind) {
    case hi::kKindChannelValues:
        count = CountFirstFlags(channels, &tPlimChannel::valueFlag);
        break;
    case hi::kKindChannelStates:
        count = CountFirstFlags(channels, &tPlimChannel::stateFlag);
        break;
    case hi::kKindSliders:
        count = CountFirstFlags(sliders, &tPlimSlider::flag);
        break;
    case hi::kKindGroups1D:
        count = CountFirstFlags(groups1D, &tPlimGroup1D::flag);
        break;
    case hi::kKindGroups2D:
        count = CountFirstFlags(groups2D, &tPlimGroup2D::flag);
        break;
    case hi::kKindGroups3D:
        count = CountFirstFlags(groups3D, &tPlimGroup3D::flag);
        break;
    }
    enabledCount[slot] = count;
    return count;
}

uint8_t tCaps::LowestEnabledKind(tStatus& status, bool refresh)
{
    if (status.HasError())
        return hi::kNoKind;
    Guard g(capsLock_);
    // Walks kEnabledKinds in order. With refresh, it recounts only up to the first kind that has
    // an enabled element.
    for (uint8_t kind : kEnabledKinds)
        if (CountEnabledLocked(kind, refresh) != 0)
            return kind;
    return hi::kNoKind;
}

uint8_t tCaps::HighestEnabledKind(tStatus& status)
{
    if (status.HasError())
        return hi::kNoKind;
    Guard g(capsLock_);
    uint8_t highest = hi::kNoKind;
    // Uses cached counts only, so it reflects the last refresh.
    for (uint8_t kind : kEnabledKinds)
        if (CountEnabledLocked(kind, false) != 0)
            highest = kind;
    return highest;
}

void tCaps::DecodeDeviceInfo(const uint8_t* p, uint32_t count)
{
    // Fewer than 5 bytes leave every field unchanged.
    if (count < 5)
        return;
    firmwareMajor = p[0];
    // Reads p[1] as two decimal digits: 0x25 gives 2 * 10 + 5 = 25.
    firmwareMinor = static_cast<uint8_t>((p[1] >> 4) * 10 + (p[1] & 0x0F));
    infoByte = p[2];
    optionB = p[3] & 0x01;
    // Bit 1 is kept in place, so optionA holds 0 or 2.
    optionA = p[3] & 0x02;
    // The same nibble split as SetDataFormat: widths in the high nibble, counts in the low nibble.
    supportedWidths = p[4] & 0xF0;
    supportedCounts = p[4] & 0x0F;
}

void tCaps::DecodeBoardType(uint8_t type)
{
    boardType = type;
}

void tCaps::DecodeCapsRecord(uint8_t subCode, const uint8_t* d, uint32_t n)
{
    switch (subCode) {
    case 1:
        // Each record overwrites channels from index 0 with fresh records and appends past the
        // end. This drops any parameters and flags those channels already held.
        for (uint32_t i = 0; i < n; ++i) {
            tPlimChannel c;
            c.kindBits = d[i] & 3;
            c.mode = (d[i] >> 2) & 3;
            if (i < channels.size())
                channels[i] = c;
            else
                channels.push_back(c);
        }
        break;
    case 2:
        for (uint32_t i = 0; i < n; ++i) {
            tPlimSlider s;
            s.id = d[i];
            // Sliders are only ever appended, so a repeated record adds a second set of sliders.
            sliders.push_back(std::move(s));
        }
        break;
    case 3:
        AppendMembers(sliders, d, n);
        break;
    case 4:
        // Reads two bytes per channel, up to the shorter of the channel list and n / 2. With n = 5
        // and four channels, only channels 0 and 1 are set.
        for (size_t i = 0; i < channels.size() && 2 * i + 1 < n; ++i) {
            channels[i].paramHi = d[2 * i];
            channels[i].paramLo = d[2 * i + 1];
        }
        break;
    case 5:
        // The same pairing as subcode 4, with one big-endian word per channel.
        for (size_t i = 0; i < channels.size() && 2 * i + 1 < n; ++i)
            channels[i].paramWord = Word(d + 2 * i);
        break;
    case 6:
        if (n >= 1)
            paramByte = d[0];
        break;
    case 7:
        // A rate record shorter than two bytes leaves the range unchanged.
        if (n >= 2) {
            minSampleRate = d[0];
            maxSampleRate = d[1];
        }
        break;
    case 8:
        ApplyBitmap(channels, &tPlimChannel::settingsFlag, d, n);
        break;
    case 10:
        AppendGroup(groups1D, d, n);
        break;
    case 11:
        AppendMembers(groups1D, d, n);
        break;
    case 12:
        AppendGroup(groups2D, d, n);
        break;
    case 13:
        AppendMembers(groups2D, d, n);
        break;
    case 14:
        AppendGroup(groups3D, d, n);
        break;
    case 15:
        AppendMembers(groups3D, d, n);
        break;
    default:
        break; // 0 ends the list, 9 and above 15 carry nothing we keep
    }
}

void tCaps::DecodeFlagBitmap(uint8_t kindByte, const uint8_t* d, uint32_t n)
{
    // The kind is read from the low seven bits, and the flag bit picks the second flag of each
    // element instead of the first.
    const bool second = (kindByte & hi::kSecondFlagSet) != 0;
    switch (kindByte & 0x7F) {
    case hi::kKindChannelValues:
        ApplyBitmap(channels, second ? &tPlimChannel::valueFlag2 : &tPlimChannel::valueFlag, d, n);
        break;
    case hi::kKindChannelStates:
        ApplyBitmap(channels, second ? &tPlimChannel::stateFlag2 : &tPlimChannel::stateFlag, d, n);
        break;
    case hi::kKindSliders:
        ApplyBitmap(sliders, second ? &tPlimSlider::flag2 : &tPlimSlider::flag, d, n);
        break;
    case hi::kKindGroups1D:
        ApplyBitmap(groups1D, second ? &tPlimGroup1D::flag2 : &tPlimGroup1D::flag, d, n);
        break;
    case hi::kKindGroups2D:
        ApplyBitmap(groups2D, second ? &tPlimGroup2D::flag2 : &tPlimGroup2D::flag, d, n);
        break;
    case hi::kKindGroups3D:
        ApplyBitmap(groups3D, second ? &tPlimGroup3D::flag2 : &tPlimGroup3D::flag, d, n);
        break;
    default:
        break;
    }
}

void tCaps::DecodeChannelParam(uint8_t selector, const uint8_t* d, uint32_t n)
{
    switch (selector) {
    case 0:
        // d[0] names the channel. An index past the list or a body under 3 bytes is ignored.
        if (n >= 3 && d[0] < channels.size()) {
            channels[d[0]].paramHi = d[1];
            channels[d[0]].paramLo = d[2];
        }
        break;
    case 1:
        if (n >= 3 && d[0] < channels.size())
            channels[d[0]].paramWord = Word(d + 1);
        break;
    case 2:
        if (n >= 1)
            paramByte = d[0];
        break;
    default:
        break;
    }
}

void tCaps::DecodeSettingsFlag(uint8_t channel, uint8_t value)
{
    // A channel index past the list is ignored, so a flag arriving before the channel records is
    // lost.
    if (channel < channels.size())
        channels[channel].settingsFlag = value;
}
