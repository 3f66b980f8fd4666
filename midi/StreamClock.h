#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

// Time for the software stream's player. The player waits on a timer until
// its next event is due or until something changes the stream; the steady
// clock waits on a condition variable, the virtual clock lets tests play
// minutes of stream in microseconds and see every event at its exact time.
namespace midisys {

constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

// One player's timer. Every call is made with the stream's lock held.
class iStreamTimer {
public:
    virtual ~iStreamTimer() = default;
    virtual int64_t NowUs() = 0;
    // Blocks until Wake() or until NowUs() >= deadlineUs, with `lock`
    // released meanwhile; may return early.
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineUs) = 0;
    virtual void Wake() = 0;
    // Called once on the player's thread before it plays (without the lock).
    virtual void PrepareThread() {}
};

class iStreamClock {
public:
    virtual ~iStreamClock() = default;
    virtual int64_t NowUs() = 0;
    virtual std::unique_ptr<iStreamTimer> CreateTimer() = 0;
};

// Monotonic real time. Its players wait for their deadlines as absolute
// times on the monotonic clock, with the smallest timer slack and real-time
// priority where the system grants it.
std::shared_ptr<iStreamClock> SteadyStreamClock();

// Virtual time that moves only when a test advances it. Advancing stops at
// every deadline a player waits for on the way and lets that player run until
// it waits again, so the players are idle whenever an Advance returns.
// Its timers keep it alive: create it with std::make_shared.
class tVirtualStreamClock : public iStreamClock, public std::enable_shared_from_this<tVirtualStreamClock> {
public:
    explicit tVirtualStreamClock(int64_t startUs = 0) : now_(startUs) {}
    int64_t NowUs() override;
    std::unique_ptr<iStreamTimer> CreateTimer() override;

    // False when the players did not settle within a few seconds of real
    // time (a player stuck elsewhere); time has then not reached the target.
    bool AdvanceBy(int64_t us);
    bool AdvanceTo(int64_t targetUs);
    // Waits until every player is idle without moving time.
    bool Settle() { return AdvanceBy(0); }

private:
    class tTimer;
    bool AllIdle() const;

    std::mutex lock_;
    std::condition_variable changed_;
    int64_t now_;
    std::vector<tTimer*> timers_;
};

} // namespace midisys
