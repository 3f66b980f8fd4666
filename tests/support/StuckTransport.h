#pragma once

#include "hi/ConnectionTransports.h"
#include "sys/Clock.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// A transport that gets stuck inside a call, as a driver that never returns:
// the test closes a gate, and the next Close of a transport waits there
// until the test opens it again. Close is where a disconnect, and so every
// shut-down, ends up.
class tTransportGate {
public:
    // Closes of transports wait from now on.
    void Shut();
    // Lets every waiting and later Close through.
    void Open();
    // Real time, bounded: true once a Close is waiting at the shut gate.
    bool WaitUntilStuck(int timeoutMs = 10000);
    bool IsStuck();

    // Called by the transports.
    void Pass();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool shut_ = false;
    int waiting_ = 0;
};

// The transports `inner` makes, each stopping at `gate` in Close. The factory
// keeps the gate and whatever else is in `keepAlive` alive as long as the
// factory itself, so a worker left stuck never outlives what it uses.
tTransportFactory StuckOnClose(tTransportFactory inner, std::shared_ptr<tTransportGate> gate,
                               std::shared_ptr<void> keepAlive = nullptr);

// Virtual time as sys::FakeClock, except that the sleeps of one thread (the
// one that stops the worker) first wait, in real time and bounded, until a
// call is stuck at the gate. A stop's time limit is then spent on a worker
// that really is stuck, however the threads happen to be scheduled.
class tGateClock : public sys::FakeClock {
public:
    explicit tGateClock(std::shared_ptr<tTransportGate> gate) : gate_(std::move(gate)) {}
    void SetWaitingThread(std::thread::id id) { waiting_ = id; }
    // From now on only the waiting thread's sleeps move the time. The other
    // threads still run (their sleeps yield), but however often the scheduler
    // lets them pass, they take nothing from the waiting thread's time limit
    // nor add to what it measures.
    void OnlyTheWaitingThreadMovesTime() { othersStill_ = true; }
    void Sleep(uint32_t ms) override;

private:
    std::shared_ptr<tTransportGate> gate_;
    std::atomic<std::thread::id> waiting_{};
    std::atomic<bool> othersStill_{false};
};
