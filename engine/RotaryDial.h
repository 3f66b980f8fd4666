#pragma once

#include <cstdint>

// Turns successive wheel angles (degrees, 0..359) into a knob value: each
// plausible step between two readings moves an accumulator, and the value is
// the accumulator divided by the divisor, kept between minimum and maximum.
class CRotaryDial {
public:
    // Sets the bounds only; the value is clamped on the next Update.
    void SetRange(int32_t minimum, int32_t maximum);
    // Steps outside [smallest, largest] degrees are ignored: no movement, or a
    // jump such as the first reading after the finger was lifted.
    void SetStepLimits(int32_t smallest, int32_t largest);
    // Degrees of travel per unit of value; resets the value to the minimum.
    void SetDivisor(int32_t divisor);
    void SetValue(int32_t value);
    void Update(int32_t angle);
    int32_t GetValue() const { return accumulator_ / divisor_; }

private:
    int32_t minimum_ = 0;
    int32_t maximum_ = 100;
    int32_t smallestStep_ = 0;
    int32_t largestStep_ = 1000;
    int32_t accumulator_ = 0;
    int32_t divisor_ = 10;
    int32_t lastAngle_ = 0;
};
