#include "midi/SynthClock.h"

#include <algorithm>
#include <cmath>

namespace midisys {

namespace {

// The measured offset follows the card only once it has parted from the
// followed one by more than kDriftUs for kDriftHoldUs of audio: a burst of
// requests, a late timing update or an underrun's gap makes it wander for a
// while. It is then slewed, a kFollowUs-th of the distance per microsecond
// and never faster than kSlewPpm, until the two agree within kSettledUs.
// A jump beyond kJumpUs that lasts as long is a restart nobody told us of.
constexpr int64_t kDriftUs = 3000;
constexpr int64_t kSettledUs = 500;
constexpr int64_t kDriftHoldUs = 3000000;
constexpr double kFollowUs = 5e6;
constexpr double kSlewPpm = 1000;
constexpr int64_t kJumpUs = 50000;

} // namespace

int64_t tSynthClock::FrameOf(int64_t streamUs) const
{
    std::lock_guard<std::mutex> g(lock_);
    return std::llround((static_cast<double>(streamUs) - baseUs_) * rate_ / 1e6);
}

int64_t tSynthClock::TimeOfFrame(int64_t frame) const
{
    std::lock_guard<std::mutex> g(lock_);
    return std::llround(baseUs_ + static_cast<double>(frame) * 1e6 / rate_);
}

void tSynthClock::SetOrigin(int64_t originUs)
{
    std::lock_guard<std::mutex> g(lock_);
    baseUs_ = static_cast<double>(originUs);
    anchored_ = true;
}

int64_t tSynthClock::Heard(int64_t frame, int64_t playsAtUs, bool restart, bool canWait)
{
    std::lock_guard<std::mutex> g(lock_);
    const double frameUs = baseUs_ + static_cast<double>(frame) * 1e6 / rate_;
    const double measured = static_cast<double>(playsAtUs) - frameUs; // system minus stream
    const int64_t sinceLast = frame - lastFrame_;
    lastFrame_ = frame;
    if (!anchored_) {
        // The first frame ever: stream time starts as the system's.
        baseUs_ = static_cast<double>(playsAtUs) - followed_ - static_cast<double>(frame) * 1e6 / rate_;
        anchored_ = true;
        return 0;
    }
    if (restart) {
        driftSince_ = -1;
        slewing_ = false;
        // The frames that did not play while the stream was away are
        // skipped; a stream that comes back ahead of the timeline moves the
        // player's clock instead, as no frame can be taken back.
        const double late = measured - followed_;
        if (late > 0) {
            const auto skip = static_cast<int64_t>(std::floor(late * rate_ / 1e6));
            lastFrame_ = frame + skip;
            return skip;
        }
        if (canWait && late < 0)
            return static_cast<int64_t>(std::floor(late * rate_ / 1e6));
        followed_ = measured;
        offset_.store(std::llround(followed_), std::memory_order_relaxed);
        return 0;
    }
    const double off = measured - followed_;
    if (std::fabs(off) <= static_cast<double>(kDriftUs)) {
        driftSince_ = -1;
        if (std::fabs(off) <= static_cast<double>(kSettledUs))
            slewing_ = false;
    } else if (driftSince_ < 0) {
        driftSince_ = frame;
    }
    const double heldUs = driftSince_ < 0 ? 0.0 : static_cast<double>(frame - driftSince_) * 1e6 / rate_;
    if (heldUs >= static_cast<double>(kDriftHoldUs)) {
        if (std::fabs(off) > static_cast<double>(kJumpUs)) {
            followed_ = measured;
            driftSince_ = -1;
            slewing_ = false;
        } else {
            slewing_ = true;
        }
    }
    if (slewing_) {
        const double elapsedUs = static_cast<double>(sinceLast) * 1e6 / rate_;
        const double most = elapsedUs * kSlewPpm / 1e6;
        followed_ += std::clamp(off * elapsedUs / kFollowUs, -most, most);
    }
    offset_.store(std::llround(followed_), std::memory_order_relaxed);
    return 0;
}

namespace {

class tOffsetTimer : public iStreamTimer {
public:
    tOffsetTimer(std::unique_ptr<iStreamTimer> base, std::shared_ptr<const tSynthClock> clock)
        : base_(std::move(base)), clock_(std::move(clock))
    {
    }
    int64_t NowUs() override { return base_->NowUs() - clock_->OffsetUs(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineUs) override
    {
        base_->WaitUntil(lock, deadlineUs == kNoDeadline ? kNoDeadline : deadlineUs + clock_->OffsetUs());
    }
    void Wake() override { base_->Wake(); }
    void PrepareThread() override { base_->PrepareThread(); }

private:
    std::unique_ptr<iStreamTimer> base_;
    std::shared_ptr<const tSynthClock> clock_;
};

class tOffsetClock : public iStreamClock {
public:
    tOffsetClock(std::shared_ptr<iStreamClock> base, std::shared_ptr<const tSynthClock> clock)
        : base_(std::move(base)), clock_(std::move(clock))
    {
    }
    int64_t NowUs() override { return base_->NowUs() - clock_->OffsetUs(); }
    std::unique_ptr<iStreamTimer> CreateTimer() override
    {
        return std::make_unique<tOffsetTimer>(base_->CreateTimer(), clock_);
    }

private:
    std::shared_ptr<iStreamClock> base_;
    std::shared_ptr<const tSynthClock> clock_;
};

} // namespace

std::shared_ptr<iStreamClock> tSynthClock::Over(std::shared_ptr<const tSynthClock> clock,
                                                std::shared_ptr<iStreamClock> base)
{
    return std::make_shared<tOffsetClock>(std::move(base), std::move(clock));
}

} // namespace midisys
