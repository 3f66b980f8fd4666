#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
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

// The same in what a sound server's monitor recorded (16-bit): the first
// sample of 50 or more after at least 50 ms below it, when the sound passes
// 500 within 10 ms of there. The start of the recording counts as quiet.
inline std::vector<size_t> MonitorOnsets(const std::vector<int16_t>& left, size_t rate, size_t from = 0)
{
    std::vector<size_t> onsets;
    size_t quiet = rate / 20;
    size_t start = SIZE_MAX;
    for (size_t i = from; i < left.size(); ++i) {
        const int level = std::abs(int(left[i]));
        if (level >= 50 && quiet >= rate / 20)
            start = i;
        if (level > 500 && start != SIZE_MAX && i - start < rate / 100) {
            onsets.push_back(start);
            start = SIZE_MAX;
        }
        quiet = level < 50 ? quiet + 1 : 0;
    }
    return onsets;
}

} // namespace test_support
