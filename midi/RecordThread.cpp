#include "midi/RecordThread.h"

#include "midi/WavFile.h"

#include <algorithm>
#include <chrono>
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
    Drain();
    if (const uint64_t lost = lost_.load())
        wav_->Fail("the recording fell behind the audio; " + std::to_string(lost) + " frames are missing");
}

void tRecordThread::Push(const float* left, const float* right, size_t frames)
{
    const size_t size = left_.size();
    const uint64_t head = pushed_.load(std::memory_order_relaxed);
    const uint64_t room = size - (head - written_.load(std::memory_order_acquire));
    const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, room));
    for (size_t i = 0; i < n; ++i) {
        const size_t slot = static_cast<size_t>((head + i) % size);
        left_[slot] = left[i];
        right_[slot] = right[i];
    }
    pushed_.store(head + n, std::memory_order_release);
    if (n < frames)
        lost_ += frames - n;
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
        const size_t slot = static_cast<size_t>(tail % size);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(head - tail, size - slot));
        wav_->AppendFloat(left_.data() + slot, right_.data() + slot, n);
        tail += n;
        written_.store(tail, std::memory_order_release);
    }
}

} // namespace midisys
