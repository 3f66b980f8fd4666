#pragma once

#include "sys/RecordFile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace midisys {

// A 16-bit stereo PCM WAV file written as the audio is made. The header's
// sizes are brought up to date every second of audio and at Close, so the
// file is whole once Close returns and nearly whole if the program dies.
// A write that fails (a full disk, a removed device or folder) leaves the
// file whole up to its last complete frame, and nothing is written after.
//
// Threads: Append and Close may wait on the disk; only a writer thread (see
// tRecordThread) makes them, never the audio thread. IsOpen, FramesWritten,
// Failed and Error never wait on the disk and may be asked from any thread.
class tWavWriter {
public:
    static constexpr uint32_t kChannels = 2;
    static constexpr uint32_t kBytesPerFrame = kChannels * 2;
    static constexpr size_t kHeaderBytes = 44;

    // The most audio a WAV file can hold: its sizes are 32-bit.
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - kHeaderBytes;

    // `maxDataBytes` is for tests, which reach the end without 4 GiB of disk.
    explicit tWavWriter(uint32_t sampleRate = 48000, uint64_t maxDataBytes = kMaxDataBytes)
        : sampleRate_(sampleRate), maxFrames_(std::min(maxDataBytes, kMaxDataBytes) / kBytesPerFrame)
    {
    }
    ~tWavWriter();
    tWavWriter(const tWavWriter&) = delete;
    tWavWriter& operator=(const tWavWriter&) = delete;

    // Creates (or empties) the file through the opener in force and writes
    // the header; false with the reason in Error() when it cannot be written.
    bool Open(const std::filesystem::path& path);
    // The same with a file opened already (and not yet emptied).
    bool Open(std::unique_ptr<sys::iRecordFile> file, const std::filesystem::path& path);
    // Interleaved left/right frames. The file ends cleanly where it is full
    // (4 GiB): the frames that fit are kept, the header is brought up to
    // date, and from then on Append is false and Error() says why.
    // False once writing has failed.
    bool Append(const int16_t* frames, size_t count);
    // Converts from float (-1..1, clipped) first, as the samples are played.
    bool AppendFloat(const float* left, const float* right, size_t count);
    // Frames of silence, where audio went missing: the frames after them
    // keep their time.
    bool AppendSilence(uint64_t count);
    // Final sizes, then closed; false when anything failed on the way.
    bool Close();

    // Marks the file as failed with `why` (first reason wins), for a writer
    // that lost frames on their way here. Writing goes on.
    void Fail(const std::string& why);

    bool IsOpen() const { return open_.load(); }
    // The monotonic time that frame 0 stands for, where the file belongs to
    // a take with a timeline (its MIDI file starts then too); -1: none. The
    // synth puts silence first for the time before its own first frame.
    void SetTimelineStart(int64_t startUs) { timelineStartUs_ = startUs; }
    int64_t TimelineStart() const { return timelineStartUs_.load(); }
    uint64_t FramesWritten() const { return framesShown_.load(); }
    uint32_t SampleRate() const { return sampleRate_; }
    // True once a write failed: nothing more goes into the file.
    bool WriteFailed() const { return writeFailed_.load(); }
    std::string Error() const;
    // Why a write failed, in a few words ("the disk is full"); empty while none did.
    std::string Reason() const;

private:
    bool WriteLocked(const uint8_t* bytes, size_t frames);
    std::atomic<int64_t> timelineStartUs_{-1};
    bool WriteSizesLocked();
    // A write failed: the file is cut back to what it holds whole.
    void KeepWholeLocked(int error, const char* what);
    void SetError(const std::string& why, bool writeFailed, const std::string& reason = {});

    const uint32_t sampleRate_;
    const uint64_t maxFrames_;
    // Held across disk writes: only the writer thread and Open/Close take it.
    std::mutex fileLock_;
    std::unique_ptr<sys::iRecordFile> file_;
    std::string shownPath_; // for messages
    uint64_t frames_ = 0;
    uint64_t framesAtLastSizes_ = 0;
    bool stopped_ = false; // no more writes: failed or full
    // What any thread may ask, never held across a write.
    mutable std::mutex stateLock_;
    std::string error_;
    std::string reason_;
    std::atomic<bool> open_{false};
    std::atomic<bool> writeFailed_{false};
    std::atomic<uint64_t> framesShown_{0};
};

// Reads what a tWavWriter wrote (for tests and measurements): the format
// fields and the interleaved samples. False when it is not such a file or
// its sizes do not match its length.
struct tWavContents {
    uint16_t format = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint32_t riffSize = 0;
    uint32_t dataSize = 0;
    std::vector<int16_t> samples;
};
bool ReadWavFile(const std::filesystem::path& path, tWavContents& out);

} // namespace midisys
