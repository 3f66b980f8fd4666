#include "midi/StandInClock.h"

#include "midi/PlayerThread.h"

#include <cmath>

namespace midisys {

tStandInClock::tStandInClock(double rate, int periodFrames, tPeriod period)
    : rate_(rate), periodFrames_(periodFrames), period_(std::move(period))
{
    // Started now and idle until needed: a thread made at the first loss of
    // the server would be made on the thread that noticed it, and the
    // program's threads would not stay the same over a session.
    thread_ = std::thread([this] { Run(); });
}

tStandInClock::~tStandInClock()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void tStandInClock::Resume()
{
    std::lock_guard<std::mutex> g(lock_);
    if (stop_)
        return;
    if (resumed_) {
        // It may be just about to sleep: it must look again.
        again_ = true;
        return;
    }
    resumed_ = true;
    changed_.notify_all();
}

bool tStandInClock::Running() const
{
    std::lock_guard<std::mutex> g(lock_);
    return resumed_;
}

void tStandInClock::Run()
{
    player::PrepareThread();
    const double periodUs = periodFrames_ * 1e6 / rate_;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock_);
            changed_.wait(g, [&] { return resumed_ || stop_; });
            if (stop_)
                return;
            again_ = false;
        }
        const int64_t start = player::NowUs();
        for (int64_t k = 0;; ++k) {
            player::SleepUntil(start + std::llround(static_cast<double>(k + 1) * periodUs));
            {
                std::lock_guard<std::mutex> g(lock_);
                if (stop_)
                    return;
            }
            if (!period_(start + std::llround(static_cast<double>(k) * periodUs), k == 0)) {
                std::lock_guard<std::mutex> g(lock_);
                if (again_) {
                    again_ = false;
                    continue;
                }
                resumed_ = false;
                break;
            }
        }
    }
}

} // namespace midisys
