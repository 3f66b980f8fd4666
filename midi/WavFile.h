#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace midisys {

// A 16-bit stereo PCM WAV file written as the audio is made. The header's
// sizes are brought up to date every second of audio and at Close, so the
// file is whole once Close returns and nearly whole if the program dies.
// Append may run on the audio thread while another thread opens or closes.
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

    // Creates (or empties) the file and writes the header; false with the
    // reason in Error() when the file cannot be written.
    bool Open(const std::filesystem::path& path);
    // Interleaved left/right frames. The file ends cleanly where it is full
    // (4 GiB): the frames that fit are kept, the header is brought up to
    // date, and from then on Append is false and Error() says why.
    // False once writing has failed.
    bool Append(const int16_t* frames, size_t count);
    // Converts from float (-1..1, clipped) first, as the samples are played.
    bool AppendFloat(const float* left, const float* right, size_t count);
    // Final sizes, then closed; false when anything failed on the way.
    bool Close();

    // Marks the file as failed with `why` (first reason wins), for a writer
    // that lost frames on their way here.
    void Fail(const std::string& why);

    bool IsOpen() const;
    uint64_t FramesWritten() const;
    uint32_t SampleRate() const { return sampleRate_; }
    std::string Error() const;

private:
    bool WriteSizesLocked();
    void FailLocked(const char* what);

    const uint32_t sampleRate_;
    const uint64_t maxFrames_;
    mutable std::mutex lock_;
    std::FILE* file_ = nullptr;
    std::string shownPath_; // for messages
    uint64_t frames_ = 0;
    uint64_t framesAtLastSizes_ = 0;
    bool failed_ = false;
    std::string error_;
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
