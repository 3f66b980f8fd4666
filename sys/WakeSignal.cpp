/*
 * Implements WakeSignal with a mutex-guarded pending flag and a condition variable; Notify sets
 * the flag and Wait uses it up.
 */
#include "sys/WakeSignal.h"

#include "sys/Clock.h"

#include <chrono>

namespace sys {

void WakeSignal::Notify()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        pending_ = true;
    }
    notified_.notify_one();
}

bool WakeSignal::Wait(uint32_t ms)
{
    return WaitFor(ms, [this](uint32_t timeoutMs) {
        std::unique_lock<std::mutex> g(lock_);
        if (timeoutMs > 0)
            notified_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return pending_; });
        const bool came = pending_;
        pending_ = false;
        return came;
    });
}

} // namespace sys
