#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// The small time layer every waiting loop of the core goes through, so that
// time-outs can be tested on a fake clock in microseconds instead of seconds.
namespace sys {

// Waits up to timeoutMs for something only the caller can wait on (bytes on
// a descriptor, an event) and says whether it came.
using tReadyWait = std::function<bool(uint32_t timeoutMs)>;

class iClock {
public:
    virtual ~iClock() = default;
    // Milliseconds since an arbitrary origin; wraps like a 32-bit tick count.
    virtual uint32_t TickCount() = 0;
    virtual void Sleep(uint32_t ms) = 0;
    virtual void Yield() = 0;
    // The real clock lets `wait` wait. A clock of virtual time only looks
    // (wait(0)), lets ms pass as a Sleep, and looks once more.
    virtual bool WaitFor(uint32_t ms, const tReadyWait& wait);
};

uint32_t TickCount();
void Sleep(uint32_t ms);
// Gives up the rest of the thread's time slice.
void Yield();
// At most ms for what `wait` waits on; true when it came. On a fake clock
// the time passes at once, so time-outs of such waits are tested as well.
bool WaitFor(uint32_t ms, const tReadyWait& wait);

// Real time. Clocks that change only how waits behave (for tests and
// comparisons) start from it.
class RealClock : public iClock {
public:
    uint32_t TickCount() override;
    void Sleep(uint32_t ms) override;
    void Yield() override;
    bool WaitFor(uint32_t ms, const tReadyWait& wait) override { return wait(ms); }
};

// Replaces the clock for the whole process; nullptr restores the real one.
// Returns the clock that was in force.
iClock* SetClock(iClock* clock);

// Raises the resolution of the system timer while the program runs (where
// the platform has such a thing). Returns true when a period was raised and
// must be ended with EndTimerPeriod.
bool BeginTimerPeriod();
void EndTimerPeriod();

// A clock whose sleeps advance virtual time at once. Safe to use from
// several threads; every sleep by any thread moves the shared time forward.
class FakeClock : public iClock {
public:
    explicit FakeClock(uint32_t start = 1000) : now_(start) {}
    uint32_t TickCount() override { return now_.load(); }
    void Sleep(uint32_t ms) override;
    void Yield() override;
    void Advance(uint32_t ms) { now_ += ms; }
    uint64_t TotalSlept() const { return slept_.load(); }
    uint64_t SleepCalls() const { return sleepCalls_.load(); }
    uint64_t YieldCalls() const { return yieldCalls_.load(); }

private:
    std::atomic<uint32_t> now_;
    std::atomic<uint64_t> slept_{0};
    std::atomic<uint64_t> sleepCalls_{0};
    std::atomic<uint64_t> yieldCalls_{0};
};

// Installs a fake clock for the lifetime of a scope (tests).
class ScopedFakeClock {
public:
    explicit ScopedFakeClock(uint32_t start = 1000) : clock_(start), previous_(SetClock(&clock_)) {}
    ~ScopedFakeClock() { SetClock(previous_); }
    ScopedFakeClock(const ScopedFakeClock&) = delete;
    ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;
    FakeClock& operator*() { return clock_; }
    FakeClock* operator->() { return &clock_; }

private:
    FakeClock clock_;
    iClock* previous_;
};

} // namespace sys
