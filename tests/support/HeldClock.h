#pragma once

#include "sys/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace test_support {

// Real time, except that while held no wait through sys::WaitFor runs out:
// it ends only when what it waits for comes (a reply, an abandon). A
// connection attempt on a board that never answers then lasts exactly as long
// as the test wants, on a loaded machine as on an idle one, and can end only
// through the way out the test is about. Released, every wait runs out in
// real time again, held ones included.
class tHeldClock : public sys::RealClock {
public:
    bool WaitFor(uint32_t ms, const sys::tReadyWait& wait) override
    {
        while (held_.load()) {
            if (wait(kSliceMs))
                return true;
        }
        return wait(ms);
    }

    void Hold() { held_ = true; }
    void Release() { held_ = false; }

private:
    static constexpr uint32_t kSliceMs = 5;
    std::atomic<bool> held_{true};
};

// Installs a held clock for a scope and releases it on the way out. The
// clock itself lives as long as the process: a thread still inside one of
// its waits when the scope ends finds it there.
class ScopedHeldClock {
public:
    ScopedHeldClock() : clock_(Instance()), previous_(sys::SetClock(&clock_)) { clock_.Hold(); }
    ~ScopedHeldClock()
    {
        clock_.Release();
        sys::SetClock(previous_);
    }
    ScopedHeldClock(const ScopedHeldClock&) = delete;
    ScopedHeldClock& operator=(const ScopedHeldClock&) = delete;
    tHeldClock* operator->() { return &clock_; }

private:
    static tHeldClock& Instance()
    {
        static tHeldClock clock;
        return clock;
    }
    tHeldClock& clock_;
    sys::iClock* previous_;
};

} // namespace test_support
