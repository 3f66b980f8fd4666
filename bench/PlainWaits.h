#pragma once

// The plain waits of the first design, for comparing on the same run: the worker
// sleeps a plain 5 ms between passes whatever arrives, and every wait for
// bytes is a look, a 1 ms sleep and a look, as the receive thread napped
// between attempts. Installed with sys::SetClock before the worker starts,
// it waits like the real clock until Plain(true); it knows the worker thread
// by its first wait, the rest while no board is connected.

#include "engine/KeyboardWorker.h"
#include "sys/Clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace bench {

class tPlainWaitsClock : public sys::RealClock {
public:
    void Plain(bool plain) { plain_ = plain; }

    bool WaitFor(uint32_t ms, const sys::tReadyWait& wait) override
    {
        const bool worker = IsWorker(ms);
        if (!plain_.load())
            return wait(ms);
        if (worker) {
            Sleep(kWorkerPassMs);
            return wait(0);
        }
        if (wait(0))
            return true;
        if (ms == 0)
            return false;
        Sleep(1);
        return wait(0);
    }

private:
    bool IsWorker(uint32_t ms)
    {
        std::lock_guard<std::mutex> g(lock_);
        if (ms == kWorkerIdlePassMs && worker_ == std::thread::id())
            worker_ = std::this_thread::get_id();
        return worker_ == std::this_thread::get_id();
    }

    std::atomic<bool> plain_{false};
    std::mutex lock_;
    std::thread::id worker_;
};

} // namespace bench
