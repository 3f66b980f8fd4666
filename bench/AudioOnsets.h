#pragma once

// Where sounds start in a recording, for the benchmarks that listen to the
// synth's WAV file.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace bench {

// Frames of the left channel where a sound rises above whatever sounded just
// before it (silence, or the reverb tail of the sound before): four times the
// loudest of the 20 ms before the last 5 ms (which may hold the rise itself)
// and more than 8 steps, at least 100 ms after the onset before.
inline std::vector<int64_t> FindOnsets(const std::vector<int16_t>& interleaved, uint32_t rate)
{
    constexpr int kFloor = 8;
    const size_t before = rate / 40;
    const size_t rise = rate / 200;
    const int64_t apart = rate / 10;
    std::vector<int64_t> onsets;
    const size_t frames = interleaved.size() / 2;
    for (size_t i = before; i < frames; ++i) {
        const int level = std::abs(static_cast<int>(interleaved[2 * i]));
        if (level <= kFloor || (!onsets.empty() && static_cast<int64_t>(i) - onsets.back() < apart))
            continue;
        int loudest = 0;
        for (size_t j = i - before; j < i - rise; ++j)
            loudest = std::max(loudest, std::abs(static_cast<int>(interleaved[2 * j])));
        if (level > 4 * loudest)
            onsets.push_back(static_cast<int64_t>(i));
    }
    return onsets;
}

} // namespace bench
