#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace midisys {

// A bounded queue that any number of threads push into and one writer
// thread pops from, without a lock: a push never waits, it fails when the
// queue is full (the writer has fallen behind). After D. Vyukov's bounded
// MPMC queue: each cell's sequence number says whose turn it is.
template <typename T> class tRecordQueue {
public:
    // `capacity` is rounded up to a power of two.
    explicit tRecordQueue(size_t capacity)
    {
        size_t size = 2;
        while (size < capacity)
            size *= 2;
        mask_ = size - 1;
        cells_ = std::make_unique<tCell[]>(size);
        for (size_t i = 0; i < size; ++i)
            cells_[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool TryPush(const T& value)
    {
        size_t at = tail_.load(std::memory_order_relaxed);
        for (;;) {
            tCell& cell = cells_[at & mask_];
            const size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(at);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
                    cell.value = value;
                    cell.sequence.store(at + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false; // full
            } else {
                at = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    bool TryPop(T& value)
    {
        size_t at = head_.load(std::memory_order_relaxed);
        for (;;) {
            tCell& cell = cells_[at & mask_];
            const size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(at + 1);
            if (diff == 0) {
                if (head_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) {
                    value = cell.value;
                    cell.sequence.store(at + mask_ + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false; // empty
            } else {
                at = head_.load(std::memory_order_relaxed);
            }
        }
    }

private:
    struct tCell {
        std::atomic<size_t> sequence;
        T value;
    };
    std::unique_ptr<tCell[]> cells_;
    size_t mask_ = 0;
    alignas(64) std::atomic<size_t> tail_{0};
    alignas(64) std::atomic<size_t> head_{0};
};

} // namespace midisys
