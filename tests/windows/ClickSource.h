#pragma once

// A sound source for the stream tests: single-sample clicks, each asked for
// at a time on the steady clock and placed on the frame that the stream's
// PlaysAt says plays then, or on the first frame rendered when that time
// has passed (a touch: as soon as possible). It keeps the frame-to-time
// mapping of the latest restart, as a synth does: between restarts the
// frames play on, and Missed frames are skipped.
#include "midi/PlayerThread.h"
#include "midi/ServerStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace test_support {

class tClickSource : public midisys::iAudioSource {
public:
    static constexpr float kLevel = 0.5f;
    static constexpr int64_t kApartFrames = 192; // 4 ms
    static constexpr int64_t kBurstStep = 24;

    struct tClick {
        int64_t askedUs = 0;    // the time it was asked for
        int64_t frame = 0;      // the source's frame it went to
        int64_t expectedUs = 0; // when that frame plays, by the latest restart
        bool late = false;      // its time had passed: rendered at once
    };

    explicit tClickSource(double rate = 48000) : rate_(rate) {}

    // `burstFrames` > 0: a burst of clicks kBurstStep apart for that long, one
    // onset at the sink even if a sink that was asleep loses its first frames.
    void ClickAt(int64_t us, int burstFrames = 0)
    {
        std::lock_guard<std::mutex> g(lock_);
        pending_.push_back({us, burstFrames});
        std::sort(pending_.begin(), pending_.end(), [](const tAsk& a, const tAsk& b) { return a.us < b.us; });
    }

    std::vector<tClick> Clicks() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return clicks_;
    }
    int Restarts() const { return restarts_.load(); }
    int Stops() const { return stops_.load(); }
    int64_t MissedFrames() const { return missed_.load(); }
    int64_t Renders() const { return renders_.load(); }
    // PlaysAt minus the steady clock at the latest call: how far ahead the
    // stream renders.
    int64_t AheadUs() const { return ahead_.load(); }

    void PlaysAt(int64_t playsAtUs, bool restart) override
    {
        std::lock_guard<std::mutex> g(lock_);
        ahead_ = playsAtUs - midisys::player::NowUs();
        if (restart || !anchored_) {
            anchorUs_ = playsAtUs;
            anchorFrame_ = frame_;
            anchored_ = true;
            ++restarts_;
        }
    }
    void Missed(int64_t frames) override
    {
        std::lock_guard<std::mutex> g(lock_);
        frame_ += frames;
        missed_ += frames;
    }
    void Render(int frames, float* left, float* right) override
    {
        std::lock_guard<std::mutex> g(lock_);
        ++renders_;
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        lastLoud_ = false;
        if (!anchored_) {
            frame_ += frames;
            return;
        }
        // The rest of a burst begun in an earlier Render.
        for (; burstNext_ < burstEnd_ && burstNext_ < frame_ + frames; burstNext_ += kBurstStep) {
            if (burstNext_ >= frame_) {
                left[burstNext_ - frame_] = kLevel;
                right[burstNext_ - frame_] = kLevel;
                lastLoud_ = true;
            }
        }
        while (!pending_.empty()) {
            const int64_t asked = pending_.front().us;
            const int burst = pending_.front().burstFrames;
            int64_t at = anchorFrame_ + std::llround(static_cast<double>(asked - anchorUs_) * rate_ / 1e6);
            const bool late = at < frame_;
            // Late ones go as soon as possible, apart enough to be told apart.
            if (late)
                at = std::max(frame_, lastClickFrame_ + kApartFrames);
            if (at >= frame_ + frames)
                break;
            pending_.pop_front();
            left[at - frame_] = kLevel;
            right[at - frame_] = kLevel;
            lastLoud_ = true;
            lastClickFrame_ = at + burst;
            for (burstNext_ = at + kBurstStep, burstEnd_ = at + burst;
                 burstNext_ < burstEnd_ && burstNext_ < frame_ + frames; burstNext_ += kBurstStep) {
                left[burstNext_ - frame_] = kLevel;
                right[burstNext_ - frame_] = kLevel;
            }
            const int64_t expected =
                anchorUs_ + std::llround(static_cast<double>(at - anchorFrame_) * 1e6 / rate_);
            clicks_.push_back({asked, at, expected, late});
        }
        frame_ += frames;
    }
    bool Silent() override
    {
        std::lock_guard<std::mutex> g(lock_);
        return pending_.empty() && !lastLoud_ && burstNext_ >= burstEnd_;
    }
    void Stopped() override
    {
        std::lock_guard<std::mutex> g(lock_);
        anchored_ = false;
        burstEnd_ = burstNext_;
        ++stops_;
    }

private:
    const double rate_;
    mutable std::mutex lock_;
    struct tAsk {
        int64_t us;
        int burstFrames;
    };
    std::deque<tAsk> pending_;
    int64_t burstNext_ = 0, burstEnd_ = 0;
    std::vector<tClick> clicks_;
    int64_t frame_ = 0;
    int64_t anchorFrame_ = 0;
    int64_t lastClickFrame_ = -kApartFrames;
    int64_t anchorUs_ = 0;
    bool anchored_ = false;
    bool lastLoud_ = false;
    std::atomic<int> restarts_{0};
    std::atomic<int> stops_{0};
    std::atomic<int64_t> missed_{0};
    std::atomic<int64_t> renders_{0};
    std::atomic<int64_t> ahead_{0};
};

} // namespace test_support
