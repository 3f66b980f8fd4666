#include "engine/MapRange.h"

#include <algorithm>

int32_t MapRange(int32_t value, int32_t inLow, int32_t inHigh, int32_t outLow, int32_t outHigh)
{
    if (inLow == inHigh)
        return 0;
    value = std::clamp(value, std::min(inLow, inHigh), std::max(inLow, inHigh));
    // Differences in double: the ends may lie further apart than int32 holds.
    const double t = (double(value) - inLow) / (double(inHigh) - inLow);
    const double y = outLow + (double(outHigh) - outLow) * t;
    return static_cast<int32_t>(y > 0 ? y + 0.5 : y - 0.5);
}
