/*
 * Routes the process-wide time functions through one swappable clock pointer, which starts on the
 * real clock. SetClock swaps that pointer atomically. The fake clock advances shared virtual time
 * on each sleep instead of waiting.
 */
#include "sys/Clock.h"

#include <chrono>
#include <thread>

namespace sys {

uint32_t RealClock::TickCount()
{
    using namespace std::chrono;
    // Cut to 32 bits, so the tick count wraps every 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
void RealClock::Sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
void RealClock::Yield()
{
    std::this_thread::yield();
}

namespace {

RealClock realClock;
std::atomic<iClock*> current{&realClock};

} // namespace

uint32_t TickCount()
{
    return current.load()->TickCount();
}
void Sleep(uint32_t ms)
{
    current.load()->Sleep(ms);
}
void Yield()
{
    current.load()->Yield();
}
bool WaitFor(uint32_t ms, const tReadyWait& wait)
{
    return current.load()->WaitFor(ms, wait);
}

// Example on a FakeClock with ms 50: it looks once, Sleep(50) moves virtual time forward by 50,
// and it looks once more. A zero timeout looks only once.
bool iClock::WaitFor(uint32_t ms, const tReadyWait& wait)
{
    if (wait(0))
        return true;
    if (ms == 0)
        return false;
    Sleep(ms);
    return wait(0);
}

iClock* SetClock(iClock* clock)
{
    // nullptr maps to the real clock, and the real clock is reported back as nullptr. Passing
    // SetClock's return value back in therefore restores whatever was in force, which is how
    // ScopedFakeClock unwinds.
    iClock* previous = current.exchange(clock ? clock : &realClock);
    return previous == &realClock ? nullptr : previous;
}

void FakeClock::Sleep(uint32_t ms)
{
    now_ += ms;
    slept_ += ms;
    ++sleepCalls_;
    // Let other threads run, so a loop that waits on another thread makes progress.
    std::this_thread::yield();
}

void FakeClock::Yield()
{
    ++yieldCalls_;
    std::this_thread::yield();
}

} // namespace sys
