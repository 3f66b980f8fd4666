#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace test_support {

// Frames where a sound starts after at least 50 ms of silence (a whisper
// counts as silence) in rendered float audio.
inline std::vector<int64_t> Onsets(const std::vector<float>& samples, int64_t rate)
{
    constexpr float kThreshold = 1e-4f;
    const int64_t quiet = rate / 20;
    std::vector<int64_t> onsets;
    int64_t lastLoud = -quiet;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) <= kThreshold)
            continue;
        if (static_cast<int64_t>(i) - lastLoud >= quiet)
            onsets.push_back(static_cast<int64_t>(i));
        lastLoud = static_cast<int64_t>(i);
    }
    return onsets;
}

} // namespace test_support
