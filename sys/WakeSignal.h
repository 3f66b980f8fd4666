#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sys {

// Tells a waiting thread that there is something to do. A notice given while
// nobody waits is kept for the next wait; several notices before a wait count
// as one, so the waiter runs at most once for each wait, never in a busy loop.
class WakeSignal {
public:
    void Notify();
    // True when a notice came (and is used up); false after ms without one.
    // Goes through the time layer: on a fake clock the ms pass at once.
    bool Wait(uint32_t ms);

private:
    std::mutex lock_;
    std::condition_variable notified_;
    bool pending_ = false;
};

} // namespace sys
