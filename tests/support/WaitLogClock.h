#pragma once

#include "sys/Clock.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

// Real time, but every wait that goes through sys::WaitFor is noted: on which
// thread, how long it might have lasted and whether what it waited for came
// (rather than its time running out).
class tWaitLogClock : public sys::RealClock {
public:
    struct tWait {
        std::thread::id thread;
        uint32_t ms;
        bool came;
    };

    bool WaitFor(uint32_t ms, const sys::tReadyWait& wait) override
    {
        const bool came = wait(ms);
        std::lock_guard<std::mutex> g(lock_);
        waits_.push_back({std::this_thread::get_id(), ms, came});
        return came;
    }

    // The waits so far of the thread that made the first wait of `ms`.
    std::vector<tWait> WaitsOfThreadThatWaited(uint32_t ms) const
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<tWait> out;
        const auto first =
            std::find_if(waits_.begin(), waits_.end(), [&](const tWait& w) { return w.ms == ms; });
        if (first != waits_.end())
            std::copy_if(waits_.begin(), waits_.end(), std::back_inserter(out),
                         [&](const tWait& w) { return w.thread == first->thread; });
        return out;
    }

private:
    mutable std::mutex lock_;
    std::vector<tWait> waits_;
};

} // namespace test_support
