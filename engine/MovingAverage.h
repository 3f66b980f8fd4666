#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The rounded mean of the last N values added (N fixed at construction).
class CMovingAverage {
public:
    explicit CMovingAverage(size_t window);

    // Appends value; beyond N values the oldest is dropped.
    void Add(uint8_t value);
    // 0 while empty.
    uint8_t GetAverage() const;

private:
    std::vector<uint8_t> ring_; // sized once, so a pass never allocates
    size_t next_ = 0;
    size_t count_ = 0;
};
