#pragma once

#include <atomic>
#include <cstdint>

namespace sys {

// A flag another thread raises to end a wait early: the receive thread's
// wait for bytes, the pauses of a connection attempt nobody wants any more.
// Besides the flag it holds something the platform's own waits can wait on
// together with a device (an eventfd or a pipe on POSIX, an event on
// Windows), so that a thread blocked without a time-out still hears it.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Any thread.
    void Raise();
    void Reset();
    bool IsRaised() const { return raised_.load(); }
    // Pauses up to ms, through the time layer; true as soon as it is raised.
    bool Pause(uint32_t ms);
    // POSIX: a descriptor that polls readable while raised. Windows: a
    // manual-reset event's handle. -1 when none could be made: the flag
    // alone then tells, and waits must not block without a time-out.
    intptr_t Native() const { return native_; }

private:
    std::atomic<bool> raised_{false};
    intptr_t native_ = -1;
    intptr_t writeEnd_ = -1; // the pipe's other end, where eventfd is missing
};

} // namespace sys
