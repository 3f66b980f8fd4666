/*
 * Writes 16-bit PCM WAV files and reads them back. tWavWriter opens a record file with a header
 * that claims no data, then Append, AppendFloat and AppendSilence write frames under fileLock_.
 * The header's sizes are rewritten every kSizesEveryFrames frames and again at Close, so a file
 * cut off at any point still matches the sizes it last had. Any failed write or header update goes
 * through KeepWholeLocked, which stops the writer and trims the file to whole frames. Errors are
 * kept under stateLock_, the first one winning, for Error and Reason to read. ReadWavFile accepts
 * only the exact layout MakeHeader produces.
 */
#include "midi/WavFile.h"

#include "sys/OpenFile.h"
#include "sys/RecordFile.h"
#include "sys/Text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace midisys {

namespace {

// How many frames may pass between header rewrites, one second at 48 kHz; at most this much audio
// is lost if the process ends without Close.
constexpr uint64_t kSizesEveryFrames = 48000;

// Low byte first, as RIFF requires; Get16 and Get32 undo these.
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

// Out-of-range input is clipped rather than wrapped. 1.0 gives 32767 and -1.0 gives -32767, so
// -32768 is never produced.
int16_t ToSample(float v)
{
    const float clipped = std::clamp(v, -1.0f, 1.0f);
    return static_cast<int16_t>(std::lrint(clipped * 32767.0f));
}

void MakeHeader(uint8_t* header, uint32_t sampleRate, uint64_t frames)
{
    // The data size is held in 32 bits; Append's maxFrames_ limit keeps frames from passing what
    // fits. The RIFF size adds the 36 header bytes that follow its own field.
    const auto data = static_cast<uint32_t>(frames * tWavWriter::kBytesPerFrame);
    std::memcpy(header, "RIFF", 4);
    Put32(header + 4, data + 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, 1); // PCM
    Put16(header + 22, tWavWriter::kChannels);
    Put32(header + 24, sampleRate);
    Put32(header + 28, sampleRate * tWavWriter::kBytesPerFrame);
    Put16(header + 32, tWavWriter::kBytesPerFrame);
    Put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    Put32(header + 40, data);
}

// Hours are not wrapped: 3725 seconds gives "1:02:05".
std::string Clock(uint64_t seconds)
{
    char when[64];
    std::snprintf(when, sizeof when, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
    return when;
}

} // namespace

tWavWriter::~tWavWriter()
{
    Close();
}

bool tWavWriter::Open(const std::filesystem::path& path)
{
    int error = 0;
    bool created = false;
    // A failure to open counts as a write failure, with the system's own description of the error.
    auto file = sys::RecordFileOpener()(path, error, created);
    if (!file) {
        SetError(sys::DescribeFileError(error), true);
        return false;
    }
    return Open(std::move(file), path);
}

// Every counter and flag from an earlier recording is reset, so one writer can record several
// files in turn. A file that already holds data is emptied first, and its header claims zero
// frames until the first size update.
bool tWavWriter::Open(std::unique_ptr<sys::iRecordFile> file, const std::filesystem::path& path)
{
    std::lock_guard<std::mutex> g(fileLock_);
    if (file_) {
        SetError("already open", false);
        return false;
    }
    {
        std::lock_guard<std::mutex> s(stateLock_);
        error_.clear();
    }
    writeFailed_ = false;
    frames_ = framesAtLastSizes_ = 0;
    framesShown_ = 0;
    stopped_ = false;
    shownPath_ = text::ShownUtf8(text::PathShown(path));
    uint8_t header[kHeaderBytes];
    MakeHeader(header, sampleRate_, 0);
    if (!file || !file->Truncate(0) || file->WriteAt(0, header, sizeof header) != sizeof header) {
        SetError(sys::DescribeFileError(file ? file->Error() : ENOENT), true);
        if (file)
            file->Close();
        return false;
    }
    file_ = std::move(file);
    open_ = true;
    return true;
}

bool tWavWriter::Append(const int16_t* frames, size_t count)
{
    std::lock_guard<std::mutex> g(fileLock_);
    if (!file_ || stopped_)
        return false;
    // Only what fits is written. With room for 100 frames and a count of 256, the first 100 are
    // written, and then the writer stops with the header complete.
    const uint64_t room = maxFrames_ - frames_;
    const bool full = count > room;
    count = static_cast<size_t>(std::min<uint64_t>(count, room));
    // Little-endian on disk, whatever the machine.
    uint8_t bytes[16384];
    size_t done = 0;
    while (done < count) {
        // Whole frames only, as many as the 16 KiB buffer holds.
        const size_t n = std::min(count - done, sizeof bytes / kBytesPerFrame);
        for (size_t i = 0; i < n * kChannels; ++i)
            Put16(bytes + 2 * i, static_cast<uint16_t>(frames[done * kChannels + i]));
        if (!WriteLocked(bytes, n))
            return false;
        done += n;
    }
    if (full) {
        // A header that wrapped around would describe a short file and hide
        // the rest: end here, whole, and say so.
        stopped_ = true;
        if (!WriteSizesLocked())
            return false;
        SetError(shownPath_ + " is full (a WAV file holds at most 4 GiB): the recording stopped after " +
                     Clock(frames_ / sampleRate_),
                 false);
        return false;
    }
    // Sizes are only updated after a whole call, so the interval can run past kSizesEveryFrames by
    // up to one call's frames.
    if (frames_ - framesAtLastSizes_ >= kSizesEveryFrames && !WriteSizesLocked())
        return false;
    return true;
}

bool tWavWriter::AppendSilence(uint64_t count)
{
    // Zeros for 1024 frames, handed to Append in pieces of that size until `count` is used up.
    static const int16_t zeros[2 * 1024] = {};
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, 1024));
        if (!Append(zeros, n))
            return false;
        count -= n;
    }
    return true;
}

bool tWavWriter::WriteLocked(const uint8_t* bytes, size_t frames)
{
    // Frames go right after the header, in the order written. Only the whole frames that landed
    // are counted, so frames_ always ends on a frame boundary; KeepWholeLocked then trims any
    // partial frame.
    const uint64_t at = kHeaderBytes + frames_ * kBytesPerFrame;
    const size_t size = frames * kBytesPerFrame;
    const size_t landed = file_->WriteAt(at, bytes, size);
    frames_ += landed / kBytesPerFrame;
    framesShown_ = frames_;
    if (landed == size)
        return true;
    KeepWholeLocked(file_->Error(), "write");
    return false;
}

void tWavWriter::Fail(const std::string& why)
{
    SetError(why, false);
}

bool tWavWriter::AppendFloat(const float* left, const float* right, size_t count)
{
    // Converted in batches of 256 frames, left and right interleaved, so no buffer grows with
    // `count`.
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
    // Written into a file that no name leads to any more, the audio would
    // be lost when it closes.
    if (!file_->StillThere()) {
        KeepWholeLocked(file_->Error(), "find");
        return false;
    }
    uint8_t header[kHeaderBytes];
    MakeHeader(header, sampleRate_, frames_);
    // One write of the whole header: its sizes never disagree.
    if (file_->WriteAt(0, header, sizeof header) != sizeof header) {
        KeepWholeLocked(file_->Error(), "update the sizes of");
        return false;
    }
    framesAtLastSizes_ = frames_;
    return true;
}

void tWavWriter::KeepWholeLocked(int error, const char* what)
{
    // Stopping first means no later Append or Close writes over the file once it has been settled
    // here.
    stopped_ = true;
    SetError(std::string("cannot ") + what + " " + shownPath_ + ": " + sys::DescribeFileError(error), true,
             sys::DescribeFileError(error));
    // Half a frame goes, then the sizes are brought to what is there; where
    // even the header cannot be written, the file goes back to the sizes it
    // last had. Neither needs room on the disk.
    uint8_t header[kHeaderBytes];
    MakeHeader(header, sampleRate_, frames_);
    if (file_->Truncate(kHeaderBytes + frames_ * kBytesPerFrame) &&
        file_->WriteAt(0, header, sizeof header) == sizeof header) {
        framesAtLastSizes_ = frames_;
        return;
    }
    // The header could not be written, so its old sizes stand, and the data is cut back to match
    // them.
    frames_ = framesAtLastSizes_;
    framesShown_ = frames_;
    file_->Truncate(kHeaderBytes + frames_ * kBytesPerFrame);
}

// The first error and reason are kept and later ones dropped. writeFailed, once set, stays set
// until the next Open.
void tWavWriter::SetError(const std::string& why, bool writeFailed, const std::string& reason)
{
    std::lock_guard<std::mutex> s(stateLock_);
    if (error_.empty())
        error_ = why;
    if (reason_.empty())
        reason_ = reason;
    if (writeFailed)
        writeFailed_ = true;
}

bool tWavWriter::Close()
{
    std::lock_guard<std::mutex> g(fileLock_);
    // Closing a writer that is not open writes nothing; the result only reports whether an error
    // was recorded.
    if (!file_)
        return Error().empty();
    // A stopped writer already has its final sizes, from the full path in Append or from
    // KeepWholeLocked.
    if (!stopped_)
        WriteSizesLocked();
    if (!file_->Close())
        SetError("cannot close " + shownPath_ + ": " + sys::DescribeFileError(file_->Error()), true);
    file_.reset();
    open_ = false;
    return Error().empty();
}

std::string tWavWriter::Error() const
{
    std::lock_guard<std::mutex> s(stateLock_);
    return error_;
}

std::string tWavWriter::Reason() const
{
    std::lock_guard<std::mutex> s(stateLock_);
    return reason_;
}

// The whole file is read into memory. The header must match MakeHeader's layout exactly, and the
// data chunk must run to the end of the file. Format, channels and rate are reported, not checked,
// and the samples come back interleaved as they were stored.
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
