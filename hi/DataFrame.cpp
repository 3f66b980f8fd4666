/*
 * Decodes one streamed data frame into the histories of a tCaps and then time-stamps it. Decode
 * picks the fixed-array path for width 16 or the indexed path for width 32, then calls Stamp.
 * Every method works on the tCaps the decoder was built around, so the clock, last tick and
 * histories carry over between frames. Fixed-array readers flag a length mismatch but still file
 * what fits; indexed readers stop at the first entry that is out of range or cut short.
 */
#include "hi/DataFrame.h"

#include "hi/Caps.h"
#include "hi/Protocol.h"
#include "sys/Clock.h"

#include <algorithm>
#include <iterator>

namespace {

// Big-endian: bytes 0x01, 0x02 give 0x0102 = 258; the caller ensures both bytes are inside the
// frame.
uint16_t Word(const uint8_t* d)
{
    return static_cast<uint16_t>((d[0] << 8) | d[1]);
}

// Drops from the front so the newest depth entries stay; a depth of 0 empties the history.
template <typename H> void CutTo(H& history, size_t depth)
{
    while (history.size() > depth)
        history.pop_front();
}

// A count past the size empties the history rather than overrunning it.
template <typename H> void DropOldest(H& history, size_t count)
{
    history.erase(history.begin(),
                  history.begin() + static_cast<std::ptrdiff_t>(std::min(count, history.size())));
}

// Reads 2*D*points bytes, each point's D coordinates side by side; the caller checks that many are
// there.
template <int D> tGroupSample<D> ReadSample(const uint8_t* d, uint8_t points)
{
    tGroupSample<D> sample(points);
    for (auto& point : sample)
        for (int c = 0; c < D; ++c, d += 2)
            point[c] = Word(d);
    return sample;
}

template <typename Groups> size_t TotalPoints(const Groups& groups)
{
    size_t total = 0;
    for (const auto& g : groups)
        total += g.points;
    return total;
}

} // namespace

// A kind absent from kEnabledKinds counts as 0 enabled.
uint8_t tDataFrameDecoder::Enabled(uint8_t kind) const
{
    for (size_t i = 0; i < std::size(tPlimCaps::kEnabledKinds); ++i)
        if (tPlimCaps::kEnabledKinds[i] == kind)
            return caps_.enabledCount[i];
    return 0;
}

// kEnabledKinds is ascending, so the first nonzero slot is the lowest enabled kind.
uint8_t tDataFrameDecoder::LowestEnabledKind() const
{
    for (size_t i = 0; i < std::size(tPlimCaps::kEnabledKinds); ++i)
        if (caps_.enabledCount[i] != 0)
            return tPlimCaps::kEnabledKinds[i];
    return hi::kNoKind;
}

void tDataFrameDecoder::Decode(uint8_t kind, const uint8_t* d, uint32_t n, tStatus& status)
{
    // An earlier error leaves the frame unfiled and unstamped.
    if (status.HasError())
        return;
    const int count = caps_.dataFormat & 0x0F;
    const int width = caps_.dataFormat & 0xF0;
    const bool fixedOnly = kind == hi::kKindChannelValues || kind == hi::kKindChannelPairs;

    // A width other than 0x10 or 0x20 files and stamps nothing.
    if (width == 0x10) {
        // Count 2 has no use for channel values and pairs.
        if (count == 2 && fixedOnly)
            return Stamp(tClock::TickFirstFrame, true, kind);
        // A dropped frame gets no stamp; a count outside 1, 2, 4 files nothing and stamps nothing.
        if ((count == 1 || count == 2 || count == 4) && !DecodeFixed(kind, d, n, status))
            return;
        // Counts 1 and 4 stamp once per sample, on its lowest-kind frame; count 2 stamps every
        // frame and records its kind.
        if (count == 1 && kind == LowestEnabledKind())
            Stamp(tClock::Rate, false, kind);
        else if (count == 2)
            Stamp(tClock::TickFirstFrame, true, kind);
        else if (count == 4 && kind == LowestEnabledKind())
            Stamp(tClock::Tick, false, kind);
    } else if (width == 0x20) {
        if (count != 1 && count != 2 && count != 4)
            return;
        DecodeIndexed(kind, d, n);
        // Unlike width 16, count 4 here stamps every frame and records its kind.
        if (count == 1 && kind == LowestEnabledKind())
            Stamp(tClock::Rate, false, kind);
        else if (count == 2)
            Stamp(tClock::TickFirstFrame, true, kind);
        else if (count == 4)
            Stamp(tClock::Tick, true, kind);
    }
}

void tDataFrameDecoder::Stamp(tClock clock, bool recordKind, uint8_t kind)
{
    auto& c = caps_;
    // Stamps, then advances one period: at rate 100 the stamps run 0, 0.01, 0.02 s.
    if (clock == tClock::Rate) {
        c.timeStamps.push_back(static_cast<float>(c.clock));
        // Without a rate the clock cannot advance; dividing by zero would make every later stamp infinite.
        if (c.sampleRate > 0.0)
            c.clock += 1.0 / c.sampleRate;
    } else {
        const uint32_t now = sys::TickCount();
        // While lastTick is 0 this only records the tick, so the clock does not jump by the whole
        // tick count.
        if (clock == tClock::TickFirstFrame && c.lastTick == 0) {
            c.lastTick = now;
        } else {
            // The unsigned difference survives a wrap: lastTick 0xFFFFFF00 and now 0x100 give
            // 0x200, so 0.512 s.
            c.clock += static_cast<uint32_t>(now - c.lastTick) / 1000.0;
            c.lastTick = now;
        }
        c.timeStamps.push_back(static_cast<float>(c.clock));
    }
    if (recordKind) {
        c.frameKinds.push_back(kind);
        // Stamps and kinds are trimmed together; frameKinds can be shorter when earlier stamps
        // recorded no kind, hence the empty check.
        while (c.timeStamps.size() > c.historyDepth) {
            c.timeStamps.pop_front();
            if (!c.frameKinds.empty())
                c.frameKinds.pop_front();
        }
    } else {
        CutTo(c.timeStamps, c.historyDepth);
    }
}

// ---- fixed arrays (width 16) ----

bool tDataFrameDecoder::DecodeFixed(uint8_t kind, const uint8_t* d, uint32_t n, tStatus& status)
{
    // Only the values, states and sliders readers can drop a frame; other kinds always go on to be
    // stamped.
    switch (kind) {
    case hi::kKindChannelValues:
        return DecodeChannelValues(d, n, status);
    case hi::kKindChannelPairs:
        DecodeChannelPairs(d, n, status);
        return true;
    case hi::kKindChannelStates:
        return DecodeChannelStates(d, n, status);
    case hi::kKindSliders:
        return DecodeSliders(d, n, status);
    case hi::kKindGroups1D:
        DecodeGroups<1>(caps_.groups1D, caps_.group1DSamples, d, n, status);
        return true;
    case hi::kKindGroups2D:
        DecodeGroups<2>(caps_.groups2D, caps_.group2DSamples, d, n, status);
        return true;
    case hi::kKindGroups3D:
        DecodeGroups<3>(caps_.groups3D, caps_.group3DSamples, d, n, status);
        return true;
    default:
        return true;
    }
}

bool tDataFrameDecoder::DecodeChannelValues(const uint8_t* d, uint32_t n, tStatus& status)
{
    const size_t c = Enabled(hi::kKindChannelValues);
    // A short frame is flagged, not dropped: the loop files only channels whose two bytes are
    // present.
    if (n < 2 * c)
        status.SetCode(status::kBadLength);
    auto& histories = caps_.channelValues;
    if (histories.empty()) {
        status.SetCode(status::kMissingState);
        return false;
    }
    for (size_t i = 0; i < c && i < histories.size() && 2 * i + 1 < n; ++i) {
        uint16_t v = Word(d + 2 * i);
        if (i < caps_.channels.size() && caps_.channels[i].mode == 2) {
            // Scaled encoding: bit 7 of the high byte multiplies the 15-bit value by 4.
            v = static_cast<uint16_t>(((d[2 * i] & 0x7F) << 8) | d[2 * i + 1]);
            // Example: bytes 0x81, 0x00 give 0x0100 scaled to 1024; 0x01, 0x00 give 256.
            if (d[2 * i] & 0x80)
                v = static_cast<uint16_t>(v * 4);
        }
        histories[i].push_back(v);
        CutTo(histories[i], caps_.historyDepth);
    }
    return true;
}

void tDataFrameDecoder::DecodeChannelPairs(const uint8_t* d, uint32_t n, tStatus& status)
{
    // Pairs share the channel-values count, four bytes per channel: first word, then second.
    const size_t c = Enabled(hi::kKindChannelValues);
    if (n < 4 * c)
        status.SetCode(status::kBadLength);
    // Pair histories follow the time stamps, not the depth: drop what is older
    // than the oldest stamp still kept (one entry is kept before it).
    const float t0 = caps_.timeStamps.empty() ? 0.0f : caps_.timeStamps.front();
    auto& stamps = caps_.pairStamps;
    size_t j = static_cast<size_t>(
        std::find_if(stamps.begin(), stamps.end(), [t0](float s) { return s >= t0; }) - stamps.begin());
    // Example: pair stamps 0.0, 0.1, 0.2, 0.3 with oldest kept stamp 0.25: the search finds 3, j
    // becomes 2, and 0.0 and 0.1 go. If no pair stamp reaches t0, j is reset to 0 and nothing is
    // dropped.
    j = (j > 0 && j < stamps.size()) ? j - 1 : 0;
    auto& pairs = caps_.channelPairs;
    for (size_t i = 0; i < c && i < pairs.size(); ++i) {
        if (4 * i + 3 < n) {
            pairs[i].first.push_back(Word(d + 4 * i));
            pairs[i].second.push_back(Word(d + 4 * i + 2));
        }
        DropOldest(pairs[i].first, j);
        DropOldest(pairs[i].second, j);
    }
    // Takes the clock before Decode stamps this frame; j counts from the front as it was before
    // this push.
    stamps.push_back(static_cast<float>(caps_.clock));
    DropOldest(stamps, j);
}

bool tDataFrameDecoder::DecodeChannelStates(const uint8_t* d, uint32_t n, tStatus& status)
{
    // One byte per enabled channel, only bit 0 kept: 0x03 files 1.
    if (n != Enabled(hi::kKindChannelStates))
        status.SetCode(status::kBadLength);
    auto& histories = caps_.channelStates;
    if (histories.empty()) {
        status.SetCode(status::kMissingState);
        return false;
    }
    for (size_t j = 0; j < histories.size() && j < n; ++j) {
        histories[j].push_back(d[j] & 1);
        CutTo(histories[j], caps_.historyDepth);
    }
    return true;
}

bool tDataFrameDecoder::DecodeSliders(const uint8_t* d, uint32_t n, tStatus& status)
{
    const size_t c = Enabled(hi::kKindSliders);
    if (n != 2 * c)
        status.SetCode(status::kBadLength);
    auto& histories = caps_.sliderPositions;
    if (histories.empty()) {
        status.SetCode(status::kMissingState);
        return false;
    }
    for (size_t i = 0; i < c && i < histories.size() && 2 * i + 1 < n; ++i) {
        histories[i].push_back(Word(d + 2 * i));
        CutTo(histories[i], caps_.historyDepth);
    }
    return true;
}

template <int D, typename Groups, typename Samples>
void tDataFrameDecoder::DecodeGroups(const Groups& groups, Samples& samples, const uint8_t* d, uint32_t n,
                                     tStatus& status)
{
    // Groups lie back to back, 2*D bytes per point: with D = 2 and groups of 3 and 1 points the
    // frame must be 16 bytes.
    if (n != 2 * D * TotalPoints(groups))
        status.SetCode(status::kBadLength);
    size_t offset = 0;
    for (size_t i = 0; i < groups.size() && i < samples.size(); ++i) {
        const size_t size = 2 * D * static_cast<size_t>(groups[i].points);
        if (offset + size > n)
            break;
        samples[i].push_back(ReadSample<D>(d + offset, groups[i].points));
        CutTo(samples[i], caps_.historyDepth);
        offset += size;
    }
}

// ---- indexed entries (width 32) ----

void tDataFrameDecoder::DecodeIndexed(uint8_t kind, const uint8_t* d, uint32_t n)
{
    switch (kind) {
    case hi::kKindChannelStates: {
        tIndexedFrame<int32_t> frame;
        // Two-byte entries, index then state; an unknown index or a trailing odd byte ends the
        // frame.
        for (size_t pos = 0; pos + 2 <= n && d[pos] < caps_.channels.size(); pos += 2)
            frame.push_back({d[pos], d[pos + 1]});
        CutTo(caps_.wideStates, caps_.historyDepth);
        caps_.wideStates.push_back(std::move(frame));
        break;
    }
    case hi::kKindSliders: {
        tIndexedFrame<uint16_t> frame;
        for (size_t pos = 0; pos + 3 <= n && d[pos] < caps_.sliders.size(); pos += 3)
            frame.push_back({d[pos], Word(d + pos + 1)});
        CutTo(caps_.wideSliders, caps_.historyDepth);
        caps_.wideSliders.push_back(std::move(frame));
        break;
    }
    case hi::kKindGroups1D:
        DecodeIndexedGroups<1>(caps_.groups1D, caps_.wideGroups1D, d, n);
        break;
    case hi::kKindGroups2D:
        DecodeIndexedGroups<2>(caps_.groups2D, caps_.wideGroups2D, d, n);
        break;
    case hi::kKindGroups3D:
        DecodeIndexedGroups<3>(caps_.groups3D, caps_.wideGroups3D, d, n);
        break;
    // Channel values and pairs have no indexed form; nothing is filed, though Decode still stamps.
    default:
        break;
    }
}

template <int D, typename Groups, typename Frames>
void tDataFrameDecoder::DecodeIndexedGroups(const Groups& groups, Frames& frames, const uint8_t* d,
                                            uint32_t n)
{
    tIndexedFrame<tGroupSample<D>> frame;
    size_t pos = 0;
    // Each entry is an index byte followed by that group's points: with D = 3, a 2-point group
    // takes 13 bytes. The frame is filed even when empty.
    while (pos < n && d[pos] < groups.size()) {
        const uint8_t e = d[pos];
        const size_t size = 2 * D * static_cast<size_t>(groups[e].points);
        if (pos + 1 + size > n)
            break;
        frame.push_back({e, ReadSample<D>(d + pos + 1, groups[e].points)});
        pos += 1 + size;
    }
    CutTo(frames, caps_.historyDepth);
    frames.push_back(std::move(frame));
}

void tCaps::DecodeDataFrame(uint8_t kind, const uint8_t* d, uint32_t n, tStatus& status)
{
    // A fresh decoder per frame: all lasting state lives in the tCaps.
    tDataFrameDecoder(*this).Decode(kind, d, n, status);
}
