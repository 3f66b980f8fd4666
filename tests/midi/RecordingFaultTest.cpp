// What a recording keeps when the disk fails under it: every file cut at
// the header, in the first frame or event, mid-take, at the once-a-second
// flush and at Stop, on a full disk and on a device that fails every write,
// must stay readable by our readers and by outside ones (soxi, Python's
// mido) and hold everything up to the cut that could be kept.

#include "midi/MidiFile.h"
#include "midi/WavFile.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"
#include "sys/FaultyRecordFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace midisys;
namespace fs = std::filesystem;

namespace {

constexpr size_t kChunkFrames = 4800; // what the writer thread hands over, 0.1 s
constexpr size_t kTakeFrames = 25 * kChunkFrames;

int16_t SampleAt(size_t i)
{
    return static_cast<int16_t>((i * 37) % 60000 - 30000);
}

// The take as the writer thread would write it. False once a write failed.
bool WriteWavTake(tWavWriter& wav)
{
    std::vector<int16_t> chunk(2 * kChunkFrames);
    bool ok = true;
    for (size_t at = 0; at < kTakeFrames && ok; at += kChunkFrames) {
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = SampleAt(2 * at + i);
        ok = wav.Append(chunk.data(), kChunkFrames);
    }
    return ok;
}

// A note every 50 ms for 3.2 s, Flush as the writer thread calls it.
void WriteMidiTake(tMidiFileWriter& smf)
{
    for (int i = 0; i < 64; ++i) {
        const int64_t at = i * 50'000;
        const uint8_t note = static_cast<uint8_t>(40 + i % 40);
        smf.AddShortMessage(at, i % 2 == 0 ? 0x600090u | note << 8 : 0x000080u | (note - 0u) << 8);
        smf.Flush(at);
    }
}

struct tCut {
    const char* where;
    // Which write of a clean take the fault falls in, and how far into it.
    size_t write;
    size_t into;
};

struct tMode {
    const char* what;
    int error;
    bool onlyGrowing;
};

const tMode kModes[] = {{"disk full", ENOSPC, true}, {"device fails", EIO, false}};

uint64_t BytesBefore(const std::vector<sys::tFileFaultLog::tWrite>& writes, size_t n)
{
    uint64_t bytes = 0;
    for (size_t i = 0; i < n && i < writes.size(); ++i)
        bytes += writes[i].landed;
    return bytes;
}

std::string Python()
{
    std::string out;
    // The system's Python is the one Debian's python3-mido serves.
    for (const char* python : {"/usr/bin/python3", "python3"})
        if (test_support::RunCommand(std::string(python) + " -c 'import mido' 2>/dev/null", out) == 0)
            return python;
    return {};
}

// soxi's count of frames, or -1 where it cannot read the file.
long SoxiFrames(const fs::path& path)
{
    std::string out;
    if (test_support::RunCommand("soxi -s '" + path.string() + "' 2>/dev/null", out) != 0)
        return -1;
    return std::atol(out.c_str());
}

// mido's count of channel messages, or -1 where it cannot read the file.
long MidoMessages(const std::string& python, const fs::path& path)
{
    std::string out;
    const std::string script = "import mido,sys; f=mido.MidiFile(sys.argv[1]); "
                               "print(sum(1 for t in f.tracks for m in t if not m.is_meta))";
    if (test_support::RunCommand(python + " -c '" + script + "' '" + path.string() + "' 2>/dev/null", out) !=
        0)
        return -1;
    return std::atol(out.c_str());
}

class RecordingFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string out;
        haveSoxi_ = test_support::RunCommand("command -v soxi >/dev/null", out) == 0;
        python_ = Python();
    }
    bool haveSoxi_ = false;
    std::string python_;
    test_support::tTempFolder folder_;
};

TEST_F(RecordingFaultTest, AWavFileCutAnywhereKeepsItsWholeFrames)
{
    // A clean take, to know where its writes fall.
    auto clean = std::make_shared<sys::tFileFaultLog>();
    {
        sys::ScopedRecordFileOpener faulty(sys::FaultyRecordFileOpener({}, clean));
        tWavWriter wav;
        ASSERT_TRUE(wav.Open(fs::path(folder_.Path()) / "clean.wav"));
        ASSERT_TRUE(WriteWavTake(wav));
        ASSERT_TRUE(wav.Close()) << wav.Error();
    }
    // Writes: the header, then data chunks, a header each second, a header at Stop.
    const auto& w = clean->writes;
    ASSERT_GT(w.size(), 5u);
    size_t firstSizes = 0;
    for (size_t i = 1; i < w.size() && !firstSizes; ++i)
        if (w[i].offset == 0)
            firstSizes = i;
    ASSERT_GT(firstSizes, 1u);
    const tCut cuts[] = {
        {"header", 0, 20},
        {"first frame", 1, 2},
        {"mid-take", firstSizes + 3, 4 * 1000 + 3},
        {"at the flush", firstSizes, 0},
        {"at Stop", w.size() - 1, 0},
    };
    if (!haveSoxi_)
        std::printf("soxi is missing: only our reader checks the files\n");
    for (const tMode& mode : kModes) {
        for (const tCut& cut : cuts) {
            SCOPED_TRACE(std::string(mode.what) + ", cut " + cut.where);
            sys::tFileFault fault;
            fault.atByte = BytesBefore(w, cut.write) + cut.into;
            fault.error = mode.error;
            fault.onlyGrowing = mode.onlyGrowing;
            const fs::path path =
                fs::path(folder_.Path()) / (std::string(mode.what) + " " + cut.where + ".wav");
            auto log = std::make_shared<sys::tFileFaultLog>();
            sys::ScopedRecordFileOpener faulty(sys::FaultyRecordFileOpener(fault, log));
            tWavWriter wav;
            if (cut.write == 0) {
                EXPECT_FALSE(wav.Open(path)) << "a header that cannot be written is no recording";
                EXPECT_TRUE(wav.WriteFailed());
                std::printf("| wav | %-12s | %-13s | open fails: %s |\n", mode.what, cut.where,
                            wav.Error().c_str());
                continue;
            }
            ASSERT_TRUE(wav.Open(path));
            const bool wrote = WriteWavTake(wav);
            const bool closed = wav.Close();
            // A full disk at Stop costs nothing: the last header fits in place.
            const bool failed = !(mode.onlyGrowing && cut.write == w.size() - 1);
            EXPECT_EQ(wrote && closed, !failed) << wav.Error();
            EXPECT_EQ(wav.WriteFailed(), failed);
            if (failed) {
                EXPECT_NE(wav.Error().find(mode.onlyGrowing ? "disk is full" : "disk failed"),
                          std::string::npos)
                    << wav.Error();
            }

            // What the file can hold: on a full disk every whole frame that
            // landed; where nothing more can be written, up to the last
            // header that was.
            const auto dataFramesBefore = [&](size_t n) {
                uint64_t bytes = 0;
                for (size_t i = 1; i < n; ++i)
                    if (w[i].offset != 0)
                        bytes += w[i].landed;
                return bytes / tWavWriter::kBytesPerFrame;
            };
            uint64_t expected = 0;
            if (mode.onlyGrowing) {
                expected = w[cut.write].offset == 0
                               ? (cut.write == w.size() - 1 ? kTakeFrames : dataFramesBefore(cut.write))
                               : (w[cut.write].offset + cut.into - tWavWriter::kHeaderBytes) / 4;
            } else {
                for (size_t i = 1; i < cut.write; ++i)
                    if (w[i].offset == 0)
                        expected = dataFramesBefore(i);
            }
            tWavContents file;
            ASSERT_TRUE(ReadWavFile(path, file)) << "sizes match the file's length";
            EXPECT_EQ(file.samples.size(), 2 * expected);
            bool same = true;
            for (size_t i = 0; i < file.samples.size() && same; ++i)
                same = file.samples[i] == SampleAt(i);
            EXPECT_TRUE(same) << "the frames kept are the frames played";
            EXPECT_EQ(wav.FramesWritten(), expected);
            long soxi = -2;
            if (haveSoxi_) {
                soxi = SoxiFrames(path);
                EXPECT_EQ(soxi, static_cast<long>(expected)) << "soxi reads it";
            }
            std::printf(
                "| wav | %-12s | %-13s | kept %6llu of %llu frames | ours: read | soxi: %ld frames |\n",
                mode.what, cut.where, static_cast<unsigned long long>(expected),
                static_cast<unsigned long long>(kTakeFrames), soxi);
        }
    }
}

TEST_F(RecordingFaultTest, AMidiFileCutAnywhereKeepsItsWholeEvents)
{
    const fs::path cleanPath = fs::path(folder_.Path()) / "clean.mid";
    auto clean = std::make_shared<sys::tFileFaultLog>();
    {
        sys::ScopedRecordFileOpener faulty(sys::FaultyRecordFileOpener({}, clean));
        tMidiFileWriter smf;
        ASSERT_TRUE(smf.Open(cleanPath, 0));
        WriteMidiTake(smf);
        ASSERT_TRUE(smf.Close(3'500'000)) << smf.Error();
    }
    tMidiFileContents all;
    ASSERT_TRUE(ReadMidiFile(cleanPath, all));
    ASSERT_EQ(all.events.size(), 64u + 2u);
    // Writes: the header; then, each second, the events and an end of track,
    // and the track's length; the same at Stop.
    const auto& w = clean->writes;
    ASSERT_GE(w.size(), 7u);
    ASSERT_EQ(w[2].offset, 18u) << "a length after the first events";
    // Between flushes the events wait in memory: a cut falls in a flush's
    // write of events (its length write rewrites bytes in place).
    const tCut cuts[] = {
        {"header", 0, 10},
        {"first event", 1, 2},
        {"at the flush", 3, 0},
        {"mid-take", 5, w[5].size / 2},
        {"at Stop", w.size() - 2, 0},
    };
    for (const tCut& cut : cuts)
        ASSERT_NE(w[cut.write].offset, 18u) << cut.where;
    // Where each event of the clean take ends in the file.
    std::vector<uint64_t> ends;
    {
        uint64_t end = 22;
        for (size_t i = 0; i + 1 < all.events.size(); ++i) {
            const uint64_t delta = all.events[i].tick - (i ? all.events[i - 1].tick : 0);
            end += all.events[i].bytes.size() + (delta < 128 ? 1 : delta < 16384 ? 2 : 3);
            ends.push_back(end);
        }
    }
    if (python_.empty())
        std::printf("Python's mido is missing: only our reader checks the files\n");
    for (const tMode& mode : kModes) {
        for (const tCut& cut : cuts) {
            SCOPED_TRACE(std::string(mode.what) + ", cut " + cut.where);
            sys::tFileFault fault;
            fault.atByte = BytesBefore(w, cut.write) + cut.into;
            fault.error = mode.error;
            fault.onlyGrowing = mode.onlyGrowing;
            const fs::path path =
                fs::path(folder_.Path()) / (std::string(mode.what) + " " + cut.where + ".mid");
            sys::ScopedRecordFileOpener faulty(sys::FaultyRecordFileOpener(fault));
            tMidiFileWriter smf;
            if (cut.write == 0) {
                EXPECT_FALSE(smf.Open(path, 0));
                EXPECT_TRUE(smf.WriteFailed());
                std::printf("| mid | %-12s | %-13s | open fails: %s |\n", mode.what, cut.where,
                            smf.Error().c_str());
                continue;
            }
            ASSERT_TRUE(smf.Open(path, 0));
            WriteMidiTake(smf);
            EXPECT_FALSE(smf.Close(3'500'000));
            EXPECT_TRUE(smf.WriteFailed());

            tMidiFileContents file;
            ASSERT_TRUE(ReadMidiFile(path, file)) << "length and end of track agree";
            ASSERT_GE(file.events.size(), 2u);
            EXPECT_EQ(file.events.back().bytes, (std::vector<uint8_t>{0xFF, 0x2F, 0x00}));
            const size_t kept = file.events.size() - 2; // the tempo and the end of track
            // What was on the disk whole before the failing write stays; on
            // a full disk also every event that landed whole with room
            // after it for an end of track (4 bytes; the old one's 4 bytes
            // are rewritten in place).
            const uint64_t failingAt = w[cut.write].offset;
            const uint64_t landed = mode.onlyGrowing ? std::max<uint64_t>(cut.into, 4) : 0;
            size_t expected = 0;
            for (size_t i = 1; i < ends.size(); ++i)
                if (ends[i] <= failingAt || (mode.onlyGrowing && ends[i] + 4 <= failingAt + landed))
                    expected = i;
            EXPECT_EQ(kept, expected);
            for (size_t i = 0; i < kept + 1; ++i) {
                EXPECT_EQ(file.events[i].bytes, all.events[i].bytes) << i;
                EXPECT_EQ(file.events[i].tick, all.events[i].tick) << i;
            }
            long mido = -2;
            if (!python_.empty()) {
                mido = MidoMessages(python_, path);
                EXPECT_EQ(mido, static_cast<long>(kept)) << "mido reads it";
            }
            std::printf("| mid | %-12s | %-13s | kept %2zu of 64 events (%.2f s) | ours: read | mido: %ld "
                        "messages |\n",
                        mode.what, cut.where, kept, smf.KeptUs() / 1e6, mido);
        }
    }
}

// Linux lets a program write on into a file whose folder is gone, and
// loses it all at close: that is a failure, said at the next flush.
TEST_F(RecordingFaultTest, ARecordingWhoseFolderIsRemovedFails)
{
    const fs::path folder = fs::path(folder_.Path()) / "takes";
    fs::create_directory(folder);
    tWavWriter wav;
    tMidiFileWriter smf;
    ASSERT_TRUE(wav.Open(folder / "take.wav"));
    ASSERT_TRUE(smf.Open(folder / "take.mid", 0));
    std::vector<int16_t> chunk(2 * kChunkFrames, 100);
    EXPECT_TRUE(wav.Append(chunk.data(), kChunkFrames));
    fs::remove_all(folder);
    bool wavOk = true;
    for (int i = 0; i < 12 && wavOk; ++i)
        wavOk = wav.Append(chunk.data(), kChunkFrames);
    EXPECT_FALSE(wavOk) << "within a second of audio";
    EXPECT_TRUE(wav.WriteFailed());
    EXPECT_NE(wav.Error().find("removed"), std::string::npos) << wav.Error();
    EXPECT_FALSE(wav.Close());
    for (int64_t ms = 0; ms <= 1500; ms += 100) {
        smf.AddShortMessage(ms * 1000, 0x403C90);
        smf.Flush(ms * 1000);
    }
    EXPECT_TRUE(smf.WriteFailed());
    EXPECT_NE(smf.Error().find("removed"), std::string::npos) << smf.Error();
    EXPECT_FALSE(smf.Close(2'000'000));
}

} // namespace
