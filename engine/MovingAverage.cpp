/*
 * Keeps the last N values in a ring that next_ overwrites in turn, and averages them; a window of
 * 0 makes every Add do nothing.
 */
#include "engine/MovingAverage.h"

CMovingAverage::CMovingAverage(size_t window) : ring_(window) {}

void CMovingAverage::Add(uint8_t value)
{
    if (ring_.empty())
        return;
    ring_[next_] = value;
    next_ = (next_ + 1) % ring_.size();
    if (count_ < ring_.size())
        ++count_;
}

uint8_t CMovingAverage::GetAverage() const
{
    if (count_ == 0)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < count_; ++i)
        sum += ring_[i]; // while not full, the values sit at the front
    // Half rounds up: values 1 and 2 give 2.
    return static_cast<uint8_t>(sum / double(count_) + 0.5);
}
