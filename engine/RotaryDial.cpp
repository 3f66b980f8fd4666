/*
 * Turns successive absolute angles into a bounded counter: each Update adds the shortest signed
 * turn since the last angle to accumulator_, which holds the value times divisor_, then clamps
 * that to the range.
 */
#include "engine/RotaryDial.h"

#include <limits>

namespace {

int32_t Saturate(int64_t v)
{
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int64_t Magnitude(int64_t v)
{
    return v < 0 ? -v : v;
}

} // namespace

void CRotaryDial::SetRange(int32_t minimum, int32_t maximum)
{
    minimum_ = minimum;
    maximum_ = maximum;
}

void CRotaryDial::SetStepLimits(int32_t smallest, int32_t largest)
{
    smallestStep_ = smallest;
    largestStep_ = largest;
}

void CRotaryDial::SetDivisor(int32_t divisor)
{
    // A zero divisor would make GetValue divide by zero.
    divisor_ = divisor == 0 ? 1 : divisor;
    // The old accumulator was scaled by the old divisor, so the value restarts at minimum_.
    SetValue(minimum_);
}

void CRotaryDial::SetValue(int32_t value)
{
    accumulator_ = Saturate(int64_t(value) * divisor_);
}

void CRotaryDial::Update(int32_t angle)
{
    const int64_t d = int64_t(angle) - lastAngle_;
    // The shortest way round, so crossing the 359/0 seam is a small step.
    int64_t step = d;
    // From 350 to 10, d is -340 and d + 360 is 20, so the step is +20.
    if (Magnitude(d + 360) < Magnitude(d))
        step = d + 360;
    else if (Magnitude(d - 360) < Magnitude(d))
        step = d - 360;

    // A step outside the limits leaves the value alone, but lastAngle_ still moves to the new
    // angle.
    if (Magnitude(step) >= smallestStep_ && Magnitude(step) <= largestStep_)
        accumulator_ = Saturate(accumulator_ + step);

    if (accumulator_ / divisor_ > maximum_)
        accumulator_ = Saturate(int64_t(maximum_) * divisor_);
    else if (accumulator_ / divisor_ < minimum_)
        accumulator_ = Saturate(int64_t(minimum_) * divisor_);

    lastAngle_ = angle;
}
