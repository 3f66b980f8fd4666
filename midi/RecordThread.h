#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace midisys {

class tWavWriter;

// Takes the frames that the audio thread plays and writes them into a WAV
// file on a thread of its own, so that the audio thread never waits for a
// disk. Push is for one audio thread and never blocks; frames that find the
// queue full (a disk stalled for longer than the queue holds) are lost:
// silence takes their place in the file, so that everything after keeps its
// time, and the file's error counts them.
class tRecordThread {
public:
    explicit tRecordThread(std::shared_ptr<tWavWriter> wav, size_t queueFrames = 2 * 48000);
    // Writes what is still queued, then stops.
    ~tRecordThread();
    tRecordThread(const tRecordThread&) = delete;
    tRecordThread& operator=(const tRecordThread&) = delete;

    void Push(const float* left, const float* right, size_t frames);
    // Frames of silence, for an audio thread that knows nothing played
    // (no buffer needed). Same thread as Push.
    void PushSilence(size_t frames);
    uint64_t Lost() const { return lost_.load(); }

private:
    // Silence of `frames` frames before pushed frame `at`.
    struct tGap {
        uint64_t at;
        uint64_t frames;
    };
    static constexpr size_t kGapSlots = 64;

    void Run();
    void Drain();
    // Audio thread: hands the gap waiting over when a slot is free.
    bool PublishGap();

    std::shared_ptr<tWavWriter> wav_;
    std::vector<float> left_, right_;
    // Frames pushed and frames written since the start; the queue's slot of
    // frame n is n % size.
    std::atomic<uint64_t> pushed_{0};
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> lost_{0};
    std::array<tGap, kGapSlots> gaps_{};
    std::atomic<uint64_t> gapsPushed_{0};
    std::atomic<uint64_t> gapsTaken_{0};
    tGap waitingGap_{0, 0}; // audio thread's; the writer's once it stopped
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace midisys
