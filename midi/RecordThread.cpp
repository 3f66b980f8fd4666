#include "midi/RecordThread.h"

#include "midi/WavFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace midisys {

namespace {

// Often enough that the queue stays short, seldom enough to cost nothing.
constexpr auto kWritePause = std::chrono::milliseconds(20);

} // namespace

tRecordThread::tRecordThread(std::shared_ptr<tWavWriter> wav, size_t queueFrames)
    : wav_(std::move(wav)), left_(std::max<size_t>(queueFrames, 1)), right_(left_.size())
{
    thread_ = std::thread([this] { Run(); });
}

tRecordThread::~tRecordThread()
{
    stop_ = true;
    thread_.join();
    // The audio thread has stopped: a gap it could not hand over is ours.
    PublishGap();
    Drain();
    if (waitingGap_.frames > 0)
        wav_->AppendSilence(waitingGap_.frames);
    if (const uint64_t lost = lost_.load()) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(lost) / wav_->SampleRate());
        wav_->Fail("the disk fell behind the audio: " + std::string(seconds) + " s (" + std::to_string(lost) +
                   " frames) were lost and are silence in the file");
    }
}

bool tRecordThread::PublishGap()
{
    if (waitingGap_.frames == 0)
        return true;
    const uint64_t n = gapsPushed_.load(std::memory_order_relaxed);
    if (n - gapsTaken_.load(std::memory_order_acquire) >= kGapSlots)
        return false;
    gaps_[n % kGapSlots] = waitingGap_;
    gapsPushed_.store(n + 1, std::memory_order_release);
    waitingGap_ = {0, 0};
    return true;
}

void tRecordThread::Push(const float* left, const float* right, size_t frames)
{
    const size_t size = left_.size();
    const uint64_t head = pushed_.load(std::memory_order_relaxed);
    // Frames go in only behind the silence of those lost before them.
    const uint64_t room = PublishGap() ? size - (head - written_.load(std::memory_order_acquire)) : 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, room));
    for (size_t i = 0; i < n; ++i) {
        const size_t slot = static_cast<size_t>((head + i) % size);
        left_[slot] = left[i];
        right_[slot] = right[i];
    }
    pushed_.store(head + n, std::memory_order_release);
    if (n < frames) {
        lost_ += frames - n;
        if (waitingGap_.frames == 0)
            waitingGap_.at = head + n;
        waitingGap_.frames += frames - n;
        // The writer hears of it at once, not only with the next frames.
        PublishGap();
    }
}

void tRecordThread::PushSilence(size_t frames)
{
    static const float zeros[256] = {};
    while (frames > 0) {
        const size_t n = std::min<size_t>(frames, 256);
        Push(zeros, zeros, n);
        frames -= n;
    }
}

void tRecordThread::Run()
{
    while (!stop_.load()) {
        std::this_thread::sleep_for(kWritePause);
        Drain();
    }
}

void tRecordThread::Drain()
{
    const size_t size = left_.size();
    const uint64_t head = pushed_.load(std::memory_order_acquire);
    uint64_t tail = written_.load(std::memory_order_relaxed);
    while (tail < head) {
        // Up to the next gap, which is written as silence in its place.
        uint64_t until = head;
        const uint64_t gap = gapsTaken_.load(std::memory_order_relaxed);
        const bool gapDue =
            gap < gapsPushed_.load(std::memory_order_acquire) && gaps_[gap % kGapSlots].at <= head;
        if (gapDue)
            until = std::min(until, gaps_[gap % kGapSlots].at);
        while (tail < until) {
            const size_t slot = static_cast<size_t>(tail % size);
            const size_t n = static_cast<size_t>(std::min<uint64_t>(until - tail, size - slot));
            wav_->AppendFloat(left_.data() + slot, right_.data() + slot, n);
            tail += n;
            written_.store(tail, std::memory_order_release);
        }
        if (gapDue && tail == gaps_[gap % kGapSlots].at) {
            wav_->AppendSilence(gaps_[gap % kGapSlots].frames);
            gapsTaken_.store(gap + 1, std::memory_order_release);
        }
    }
    // A gap at the end of what was pushed: its silence goes now, before
    // frames that come after it.
    for (uint64_t gap = gapsTaken_.load(std::memory_order_relaxed);
         gap < gapsPushed_.load(std::memory_order_acquire) && gaps_[gap % kGapSlots].at <= tail; ++gap) {
        wav_->AppendSilence(gaps_[gap % kGapSlots].frames);
        gapsTaken_.store(gap + 1, std::memory_order_release);
    }
}

} // namespace midisys
