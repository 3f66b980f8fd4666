#include "midi/StreamClock.h"

#include "midi/PlayerThread.h"

#include <algorithm>
#include <chrono>

namespace midisys {

namespace {

using steady = std::chrono::steady_clock;

int64_t SteadyNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(steady::now().time_since_epoch()).count();
}

// The last stretch before a deadline is slept as an absolute deadline on the
// monotonic clock; before it the timer waits where a change can wake it. A
// change in the last stretch is seen at the deadline, where the player looks
// at the stream again anyway.
constexpr int64_t kLastStretchUs = 1000;

class tSteadyTimer : public iStreamTimer {
public:
    int64_t NowUs() override { return SteadyNowUs(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineUs) override
    {
        if (deadlineUs == kNoDeadline) {
            wake_.wait(lock);
            return;
        }
        woken_ = false;
        const int64_t coarse = deadlineUs - kLastStretchUs;
        if (SteadyNowUs() < coarse &&
            wake_.wait_until(lock, steady::time_point(std::chrono::microseconds(coarse)),
                             [this] { return woken_; }))
            return;
        if (woken_)
            return;
        lock.unlock();
        player::SleepUntil(deadlineUs);
        lock.lock();
    }
    void Wake() override
    {
        woken_ = true;
        wake_.notify_all();
    }
    void PrepareThread() override { player::PrepareThread(); }

private:
    std::condition_variable wake_;
    bool woken_ = false; // guarded by the stream's lock, like every call here
};

class tSteadyClock : public iStreamClock {
public:
    int64_t NowUs() override { return SteadyNowUs(); }
    std::unique_ptr<iStreamTimer> CreateTimer() override { return std::make_unique<tSteadyTimer>(); }
};

// How long an Advance waits in real time for the players to settle.
constexpr auto kSettleLimit = std::chrono::seconds(10);

} // namespace

std::shared_ptr<iStreamClock> SteadyStreamClock()
{
    static const std::shared_ptr<iStreamClock> clock = std::make_shared<tSteadyClock>();
    return clock;
}

// A virtual timer is idle while its player waits for a deadline that has not
// come and nothing has woken it; Advance moves time only while all are idle.
// Lock order: the stream's lock, then the clock's.
class tVirtualStreamClock::tTimer : public iStreamTimer {
public:
    explicit tTimer(std::shared_ptr<tVirtualStreamClock> clock) : clock_(std::move(clock))
    {
        std::lock_guard<std::mutex> g(clock_->lock_);
        clock_->timers_.push_back(this);
    }
    ~tTimer() override
    {
        std::lock_guard<std::mutex> g(clock_->lock_);
        auto& t = clock_->timers_;
        t.erase(std::remove(t.begin(), t.end(), this), t.end());
        clock_->changed_.notify_all();
    }

    int64_t NowUs() override { return clock_->NowUs(); }

    void WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineUs) override
    {
        std::unique_lock<std::mutex> g(clock_->lock_);
        if (woken_) {
            woken_ = false;
            return;
        }
        if (clock_->now_ >= deadlineUs)
            return;
        waiting_ = true;
        deadline_ = deadlineUs;
        clock_->changed_.notify_all();
        // Whoever wakes us needs the clock's lock, which we hold until the
        // wait releases it, so no wake-up is lost.
        lock.unlock();
        clock_->changed_.wait(g, [&] { return woken_ || clock_->now_ >= deadline_; });
        waiting_ = false;
        woken_ = false;
        g.unlock();
        lock.lock();
    }

    void Wake() override
    {
        std::lock_guard<std::mutex> g(clock_->lock_);
        woken_ = true;
        clock_->changed_.notify_all();
    }

    bool Idle() const { return waiting_ && !woken_ && deadline_ > clock_->now_; }
    int64_t Deadline() const { return deadline_; }

private:
    std::shared_ptr<tVirtualStreamClock> clock_;
    bool waiting_ = false;
    bool woken_ = false;
    int64_t deadline_ = kNoDeadline;
};

int64_t tVirtualStreamClock::NowUs()
{
    std::lock_guard<std::mutex> g(lock_);
    return now_;
}

std::unique_ptr<iStreamTimer> tVirtualStreamClock::CreateTimer()
{
    return std::make_unique<tTimer>(shared_from_this());
}

bool tVirtualStreamClock::AllIdle() const
{
    return std::all_of(timers_.begin(), timers_.end(), [](const tTimer* t) { return t->Idle(); });
}

bool tVirtualStreamClock::AdvanceBy(int64_t us)
{
    int64_t target;
    {
        std::lock_guard<std::mutex> g(lock_);
        target = now_ + us;
    }
    return AdvanceTo(target);
}

bool tVirtualStreamClock::AdvanceTo(int64_t targetUs)
{
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        if (!changed_.wait_for(g, kSettleLimit, [&] { return AllIdle(); }))
            return false;
        int64_t next = kNoDeadline;
        for (const tTimer* t : timers_)
            next = std::min(next, t->Deadline());
        if (next > targetUs) {
            now_ = std::max(now_, targetUs);
            return true;
        }
        now_ = next;
        changed_.notify_all();
    }
}

} // namespace midisys
