#pragma once

#include <cstdint>

// Clamps value into the input range and maps it linearly onto the output
// range, rounding half away from zero. Either range may run backwards, which
// is how the slider and the wheel are inverted. An empty input range gives 0.
int32_t MapRange(int32_t value, int32_t inLow, int32_t inHigh, int32_t outLow, int32_t outHigh);
