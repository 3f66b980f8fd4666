#include "midi/WavFile.h"

#include "sys/OpenFile.h"
#include "sys/Text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace midisys {

namespace {

constexpr uint64_t kSizesEveryFrames = 48000;

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int16_t ToSample(float v)
{
    const float clipped = std::clamp(v, -1.0f, 1.0f);
    return static_cast<int16_t>(std::lrint(clipped * 32767.0f));
}

} // namespace

tWavWriter::~tWavWriter()
{
    Close();
}

bool tWavWriter::Open(const std::filesystem::path& path)
{
    std::lock_guard<std::mutex> g(lock_);
    if (file_) {
        error_ = "already open";
        return false;
    }
    frames_ = 0;
    framesAtLastSizes_ = 0;
    failed_ = false;
    error_.clear();
    shownPath_ = text::ShownUtf8(text::PathShown(path));
    file_ = sys::OpenFile(path, "wb");
    if (!file_) {
        error_ = std::strerror(errno);
        return false;
    }
    uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, "RIFF", 4);
    Put32(header + 4, 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, 1); // PCM
    Put16(header + 22, kChannels);
    Put32(header + 24, sampleRate_);
    Put32(header + 28, sampleRate_ * kBytesPerFrame);
    Put16(header + 32, kBytesPerFrame);
    Put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    Put32(header + 40, 0);
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header || std::fflush(file_) != 0) {
        error_ = std::strerror(errno);
        std::fclose(file_);
        file_ = nullptr;
        return false;
    }
    return true;
}

bool tWavWriter::Append(const int16_t* frames, size_t count)
{
    std::lock_guard<std::mutex> g(lock_);
    if (!file_ || failed_)
        return false;
    const uint64_t room = maxFrames_ - frames_;
    const bool full = count > room;
    count = static_cast<size_t>(std::min<uint64_t>(count, room));
    // Little-endian on disk, whatever the machine.
    uint8_t bytes[4096];
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min(count - done, sizeof bytes / kBytesPerFrame);
        for (size_t i = 0; i < n * kChannels; ++i)
            Put16(bytes + 2 * i, static_cast<uint16_t>(frames[done * kChannels + i]));
        if (std::fwrite(bytes, kBytesPerFrame, n, file_) != n) {
            FailLocked("write");
            return false;
        }
        done += n;
    }
    frames_ += count;
    if (full) {
        // A header that wrapped around would describe a short file and hide
        // the rest: end here, whole, and say so.
        if (!WriteSizesLocked())
            return false;
        const uint64_t seconds = frames_ / sampleRate_;
        char when[64];
        std::snprintf(when, sizeof when, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
        error_ =
            shownPath_ + " is full (a WAV file holds at most 4 GiB): the recording stopped after " + when;
        failed_ = true;
        return false;
    }
    if (frames_ - framesAtLastSizes_ >= kSizesEveryFrames && !WriteSizesLocked())
        return false;
    return true;
}

void tWavWriter::Fail(const std::string& why)
{
    std::lock_guard<std::mutex> g(lock_);
    if (!failed_) {
        // The sizes written so far stay true to what is in the file.
        if (file_)
            WriteSizesLocked();
        error_ = why;
    }
    failed_ = true;
}

bool tWavWriter::AppendFloat(const float* left, const float* right, size_t count)
{
    int16_t frames[2 * 256];
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min<size_t>(count - done, 256);
        for (size_t i = 0; i < n; ++i) {
            frames[2 * i] = ToSample(left[done + i]);
            frames[2 * i + 1] = ToSample(right[done + i]);
        }
        if (!Append(frames, n))
            return false;
        done += n;
    }
    return true;
}

bool tWavWriter::WriteSizesLocked()
{
    const uint32_t data = static_cast<uint32_t>(frames_ * kBytesPerFrame);
    uint8_t size[4];
    const long end = std::ftell(file_);
    bool ok = end >= 0;
    Put32(size, data + 36);
    ok = ok && std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
    Put32(size, data);
    ok = ok && std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file_) == 4;
    ok = ok && std::fseek(file_, end, SEEK_SET) == 0 && std::fflush(file_) == 0;
    if (!ok) {
        FailLocked("update the sizes of");
        return false;
    }
    framesAtLastSizes_ = frames_;
    return true;
}

void tWavWriter::FailLocked(const char* what)
{
    if (!failed_)
        error_ = std::string("cannot ") + what + " " + shownPath_ + ": " + std::strerror(errno);
    failed_ = true;
}

bool tWavWriter::Close()
{
    std::lock_guard<std::mutex> g(lock_);
    if (!file_)
        return !failed_;
    if (!failed_)
        WriteSizesLocked();
    if (std::fclose(file_) != 0)
        FailLocked("close");
    file_ = nullptr;
    return !failed_;
}

bool tWavWriter::IsOpen() const
{
    std::lock_guard<std::mutex> g(lock_);
    return file_ != nullptr;
}

uint64_t tWavWriter::FramesWritten() const
{
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
}

std::string tWavWriter::Error() const
{
    std::lock_guard<std::mutex> g(lock_);
    return error_;
}

bool ReadWavFile(const std::filesystem::path& path, tWavContents& out)
{
    std::FILE* f = sys::OpenFile(path, "rb");
    if (!f)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    if (bytes.size() < tWavWriter::kHeaderBytes || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) != 0 || Get32(bytes.data() + 16) != 16 ||
        std::memcmp(bytes.data() + 36, "data", 4) != 0)
        return false;
    const uint8_t* h = bytes.data();
    out.riffSize = Get32(h + 4);
    out.format = Get16(h + 20);
    out.channels = Get16(h + 22);
    out.sampleRate = Get32(h + 24);
    out.byteRate = Get32(h + 28);
    out.blockAlign = Get16(h + 32);
    out.bitsPerSample = Get16(h + 34);
    out.dataSize = Get32(h + 40);
    if (out.dataSize != bytes.size() - tWavWriter::kHeaderBytes || out.riffSize != out.dataSize + 36 ||
        out.dataSize % 2 != 0)
        return false;
    out.samples.resize(out.dataSize / 2);
    for (size_t i = 0; i < out.samples.size(); ++i)
        out.samples[i] = static_cast<int16_t>(Get16(h + tWavWriter::kHeaderBytes + 2 * i));
    return true;
}

} // namespace midisys
