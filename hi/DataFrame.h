#pragma once

#include "link/Status.h"

#include <cstdint>

class tCaps;

// Files the values of one streamed data frame (response 0x28) into the
// sensing data store of a tCaps and stamps it. The data format chosen for
// streaming picks one of six members: width 16 (fixed arrays, no indices) or
// 32 (indexed entries), and count 1 (rate clock on the lowest enabled kind),
// 2 (tick clock with first-frame rule, every frame, kind recorded) or
// 4 (tick clock without that rule). The caller holds the tCaps lock.
class tDataFrameDecoder {
public:
    explicit tDataFrameDecoder(tCaps& caps) : caps_(caps) {}

    // d[0..n-1]: the bytes between the kind byte and the checksum.
    void Decode(uint8_t kind, const uint8_t* d, uint32_t n, tStatus& status);

private:
    enum class tClock { Rate, TickFirstFrame, Tick };

    // False when the frame was dropped (its histories were never prepared).
    bool DecodeFixed(uint8_t kind, const uint8_t* d, uint32_t n, tStatus& status);
    bool DecodeChannelValues(const uint8_t* d, uint32_t n, tStatus& status);
    void DecodeChannelPairs(const uint8_t* d, uint32_t n, tStatus& status);
    bool DecodeChannelStates(const uint8_t* d, uint32_t n, tStatus& status);
    bool DecodeSliders(const uint8_t* d, uint32_t n, tStatus& status);
    template <int D, typename Groups, typename Samples>
    void DecodeGroups(const Groups& groups, Samples& samples, const uint8_t* d, uint32_t n, tStatus& status);

    void DecodeIndexed(uint8_t kind, const uint8_t* d, uint32_t n);
    template <int D, typename Groups, typename Frames>
    void DecodeIndexedGroups(const Groups& groups, Frames& frames, const uint8_t* d, uint32_t n);

    void Stamp(tClock clock, bool recordKind, uint8_t kind);
    uint8_t Enabled(uint8_t kind) const;
    uint8_t LowestEnabledKind() const;

    tCaps& caps_;
};
