#include "midi/RecordingFiles.h"
#include "midi/MidiFile.h"
#include "midi/WavFile.h"
#include "support/TempFolder.h"
#include "sys/FaultyRecordFile.h"
#include "sys/Text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace midisys;

namespace {

std::vector<int16_t> Ramp(size_t frames, int16_t step)
{
    std::vector<int16_t> v(2 * frames);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(static_cast<int>(i) * step - 30000);
    return v;
}

} // namespace

TEST(WavWriter, HeaderAndLengthMatchTheSamplesWritten)
{
    test_support::tTempFolder folder;
    const std::string path = folder.Path() + "/out.wav";
    tWavWriter wav(48000);
    ASSERT_TRUE(wav.Open(path)) << wav.Error();
    const std::vector<int16_t> a = Ramp(1000, 7);
    ASSERT_TRUE(wav.Append(a.data(), 1000));
    const float left[] = {0.0f, 1.0f, -1.0f, 2.0f, 0.5f};
    const float right[] = {-0.5f, -2.0f, 1e-6f, -1e-6f, 0.25f};
    ASSERT_TRUE(wav.AppendFloat(left, right, 5));
    EXPECT_EQ(wav.FramesWritten(), 1005u);
    ASSERT_TRUE(wav.Close()) << wav.Error();

    tWavContents file;
    ASSERT_TRUE(ReadWavFile(path, file));
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.channels, 2);
    EXPECT_EQ(file.sampleRate, 48000u);
    EXPECT_EQ(file.byteRate, 48000u * 4);
    EXPECT_EQ(file.blockAlign, 4);
    EXPECT_EQ(file.bitsPerSample, 16);
    EXPECT_EQ(file.dataSize, 1005u * 4);
    std::vector<int16_t> expected = a;
    // Float samples are clipped to -1..1 and rounded to the nearest step.
    for (int16_t v : {0, -16384, 32767, -32767, -32767, 0, 32767, 0, 16384, 8192})
        expected.push_back(v);
    EXPECT_EQ(file.samples, expected);
}

TEST(WavWriter, AFileStillBeingWrittenIsWholeAfterEachSecond)
{
    test_support::tTempFolder folder;
    const std::string path = folder.Path() + "/growing.wav";
    tWavWriter wav(48000);
    ASSERT_TRUE(wav.Open(path));
    tWavContents file;
    ASSERT_TRUE(ReadWavFile(path, file)) << "just opened: a header of no samples";
    EXPECT_TRUE(file.samples.empty());
    const std::vector<int16_t> second = Ramp(48000, 3);
    ASSERT_TRUE(wav.Append(second.data(), 48000));
    ASSERT_TRUE(ReadWavFile(path, file)) << "as a program that dies now would leave it";
    EXPECT_EQ(file.samples, second);
    ASSERT_TRUE(wav.Close());
}

TEST(WavWriter, AFileThatCannotBeWrittenSaysSoAtOnce)
{
    test_support::tTempFolder folder;
    tWavWriter wav(48000);
    EXPECT_FALSE(wav.Open(folder.Path() + "/no/such/folder/out.wav"));
    EXPECT_FALSE(wav.Error().empty());
    EXPECT_FALSE(wav.IsOpen());
    const int16_t frame[2] = {1, 2};
    EXPECT_FALSE(wav.Append(frame, 1));
}

TEST(MidiFileWriter, ReadsBackWithTheMessagesAndTimesSent)
{
    test_support::tTempFolder folder;
    const std::string path = folder.Path() + "/out.mid";
    tMidiFileWriter smf;
    const int64_t t0 = 5'000'000;
    ASSERT_TRUE(smf.Open(path, t0)) << smf.Error();
    struct Sent {
        int64_t atUs;
        uint32_t message; // 0: the tempo below
        uint32_t tempo;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Sent> sent = {
        {t0 + 0, 0x0041C0, 0, {0xC0, 0x41}},             // program change: one data byte
        {t0 + 250'000, 0x7F3C90, 0, {0x90, 0x3C, 0x7F}}, // note on
        {t0 + 250'000, 0x4001B0, 0, {0xB0, 0x01, 0x40}}, // modulation, same time, after it
        {t0 + 500'000, 0, 300'000, {0xFF, 0x51, 0x03, 0x04, 0x93, 0xE0}},
        {t0 + 800'000, 0x404C99, 0, {0x99, 0x4C, 0x40}}, // a click, 1 beat at the new tempo later
        {t0 + 812'345, 0x003C80, 0, {0x80, 0x3C, 0x00}},
        {t0 + 900'000, 0x2000E0, 0, {0xE0, 0x00, 0x20}},
    };
    // The stream hands its clicks over early: they arrive before what is sent
    // at once, and take their place by their time.
    smf.AddShortMessage(sent[0].atUs, sent[0].message);
    smf.AddShortMessage(sent[1].atUs, sent[1].message);
    smf.AddShortMessage(sent[2].atUs, sent[2].message);
    smf.AddTempo(sent[3].atUs, sent[3].tempo);
    smf.AddShortMessage(sent[4].atUs, sent[4].message);
    smf.AddTempo(t0 + 790'000, 300'000); // the tempo it already has: not written twice
    smf.AddShortMessage(sent[6].atUs, sent[6].message);
    smf.AddShortMessage(sent[5].atUs, sent[5].message); // arrived after a later one
    smf.AddShortMessage(t0 + 950'000, 0x00003C);        // no status byte: left out
    smf.AddShortMessage(t0 + 950'000, 0x803C90);        // velocity 128: left out
    smf.AddShortMessage(t0 + 950'000, 0x0000F8);        // a system message: left out
    ASSERT_TRUE(smf.Close(t0 + 2'000'000)) << smf.Error();

    tMidiFileContents file;
    ASSERT_TRUE(ReadMidiFile(path, file));
    EXPECT_EQ(file.format, 0);
    EXPECT_EQ(file.tracks, 1);
    EXPECT_EQ(file.division, 480);
    ASSERT_EQ(file.events.size(), sent.size() + 2); // the tempo at tick 0 and the end of track
    EXPECT_EQ(file.events.front().tick, 0u);
    EXPECT_EQ(file.events.front().bytes, (std::vector<uint8_t>{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}));
    EXPECT_EQ(file.events.back().bytes, (std::vector<uint8_t>{0xFF, 0x2F, 0x00}));
    for (size_t i = 0; i < sent.size(); ++i) {
        const tMidiFileEvent& e = file.events[i + 1];
        EXPECT_EQ(e.bytes, sent[i].bytes) << i;
        // Within half a tick: 480 to the quarter is about 0.5 ms at these tempos.
        EXPECT_NEAR(double(MidiFileTimeOfTick(file, e.tick)), double(sent[i].atUs - t0), 0.5 * 625.0) << i;
    }
    EXPECT_EQ(file.events[5].tick - file.events[4].tick, 480u) << "a beat at the new tempo";
    EXPECT_NEAR(double(MidiFileTimeOfTick(file, file.events.back().tick)), 2'000'000.0, 625.0);
}

// The output repeats the effect controller for listeners that come late; the
// file holds each value once, per channel and controller, and a reset makes
// the next value new again.
TEST(MidiFileWriter, HoldsNoRepeatedControllerValue)
{
    test_support::tTempFolder folder;
    const std::string path = folder.Path() + "/out.mid";
    tMidiFileWriter smf;
    ASSERT_TRUE(smf.Open(path, 0)) << smf.Error();
    struct Case {
        uint32_t message;
        bool written;
    };
    const Case cases[] = {
        {0x4001B0, true},                    // modulation 64
        {0x4001B0, false},                   // again: nothing new
        {0x4001B1, true},                    // the same value on another channel
        {0x4007B0, true},                    // another controller
        {0x4101B0, true},                    // a new value
        {0x4001B0, true},                    // back to the first: new again
        {0x007BB0, true},                    // all notes off acts each time
        {0x007BB0, true},  {0x0079B0, true}, // reset all controllers
        {0x4001B0, true},                    // so the value is new again
        {0x4001B0, false},
    };
    int64_t at = 0;
    std::vector<std::vector<uint8_t>> expected;
    for (const Case& c : cases) {
        smf.AddShortMessage(at += 1000, c.message);
        if (c.written)
            expected.push_back({static_cast<uint8_t>(c.message), static_cast<uint8_t>(c.message >> 8),
                                static_cast<uint8_t>(c.message >> 16)});
    }
    ASSERT_TRUE(smf.Close(at + 1000)) << smf.Error();

    tMidiFileContents file;
    ASSERT_TRUE(ReadMidiFile(path, file));
    std::vector<std::vector<uint8_t>> written;
    for (const tMidiFileEvent& e : file.events)
        if (!e.bytes.empty() && e.bytes[0] != 0xFF)
            written.push_back(e.bytes);
    EXPECT_EQ(written, expected);
}

TEST(MidiFileWriter, AFileStillBeingWrittenIsWholeAfterEachSecond)
{
    test_support::tTempFolder folder;
    const std::string path = folder.Path() + "/growing.mid";
    tMidiFileWriter smf;
    ASSERT_TRUE(smf.Open(path, 0));
    tMidiFileContents file;
    ASSERT_TRUE(ReadMidiFile(path, file)) << "just opened";
    for (int64_t ms = 0; ms <= 2500; ms += 100)
        smf.AddShortMessage(ms * 1000, 0x403C90);
    ASSERT_TRUE(ReadMidiFile(path, file)) << "as a program that dies now would leave it";
    // Kept back only while a stream's early event may still come before them.
    EXPECT_GE(file.events.size(), 2u + 10u);
    ASSERT_TRUE(smf.Close(3'000'000));
    ASSERT_TRUE(ReadMidiFile(path, file));
    EXPECT_EQ(file.events.size(), 2u + 26u);
}

TEST(MidiFileWriter, AFileThatCannotBeWrittenSaysSoAtOnce)
{
    test_support::tTempFolder folder;
    tMidiFileWriter smf;
    EXPECT_FALSE(smf.Open(folder.Path() + "/no/such/folder/out.mid", 0));
    EXPECT_FALSE(smf.Error().empty());
    EXPECT_FALSE(smf.IsOpen());
}

// A WAV file's sizes are 32-bit: at 4 GiB the file must end whole and say
// why, not wrap its header around and hide the rest. The limit is lowered so
// the test writes kilobytes, not gigabytes.
TEST(WavWriter, AFullFileEndsCleanlyAndSaysWhy)
{
    test_support::tTempFolder folder;
    const std::string path = folder.Path() + "/full.wav";
    constexpr uint64_t kLimitFrames = 1000;
    tWavWriter wav(48000, kLimitFrames * tWavWriter::kBytesPerFrame);
    ASSERT_TRUE(wav.Open(path)) << wav.Error();
    const std::vector<int16_t> a = Ramp(600, 3);
    ASSERT_TRUE(wav.Append(a.data(), 600)) << "still room";
    EXPECT_FALSE(wav.Append(a.data(), 600)) << "only 400 of these fit";
    EXPECT_FALSE(wav.Append(a.data(), 1)) << "and nothing after";
    EXPECT_EQ(wav.FramesWritten(), kLimitFrames);
    EXPECT_NE(wav.Error().find("4 GiB"), std::string::npos) << wav.Error();
    EXPECT_FALSE(wav.Close()) << "the caller hears that the recording stopped";

    tWavContents file;
    ASSERT_TRUE(ReadWavFile(path, file)) << "sizes match the file's length";
    ASSERT_EQ(file.samples.size(), 2 * kLimitFrames);
    EXPECT_EQ(file.samples[2 * 999], a[2 * 399]) << "the last frame that fit";
}

TEST(WavWriter, TheRealLimitIsWhatThirtyTwoBitSizesHold)
{
    EXPECT_EQ(tWavWriter::kMaxDataBytes + tWavWriter::kHeaderBytes, 0xFFFFFFFFull);
}

TEST(RecordingFiles, ANameBeyondAsciiIsRecordedUnderThatVeryName)
{
    // Latin, CJK and emoji: on Windows none of them survives a narrow file
    // name, so a writer that takes that road fails or makes a look-alike.
    const std::wstring names[] = {L"\u00C9t\u00FCde", L"\u9332\u97F3", L"\U0001F3B9 take",
                                  L"Caf\u00E9 \u9375\u76E4 \U0001F3B5"};
    for (const std::wstring& name : names) {
        SCOPED_TRACE(text::Utf8(name));
        test_support::tTempFolder folder;
        const std::filesystem::path dir = text::PathFromUtf8(folder.Path());
        const std::filesystem::path wavPath = dir / text::PathFromWide(name + L".wav");
        const std::filesystem::path midiPath = dir / text::PathFromWide(name + L".mid");

        tRecordingFiles files;
        ASSERT_EQ(files.Open(wavPath, midiPath), "");
        const std::vector<int16_t> audio = Ramp(480, 11);
        ASSERT_TRUE(files.Wav()->Append(audio.data(), 480));
        ASSERT_EQ(files.Close(), "");

        std::set<std::wstring> written;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            written.insert(text::PathToWide(entry.path().filename()));
        EXPECT_EQ(written, (std::set<std::wstring>{name + L".wav", name + L".mid"}));
        tWavContents wav;
        ASSERT_TRUE(ReadWavFile(wavPath, wav));
        EXPECT_EQ(wav.samples, audio);
        tMidiFileContents midi;
        EXPECT_TRUE(ReadMidiFile(midiPath, midi));

        // Where it cannot be written, the message names the file as given.
        tRecordingFiles nowhere;
        const std::string problem = nowhere.Open(dir / "missing" / text::PathFromWide(name + L".wav"), {});
        EXPECT_NE(problem.find(text::Utf8(name + L".wav")), std::string::npos) << problem;
        EXPECT_FALSE(nowhere.IsOpen());
    }
}

namespace {

std::string Contents(const std::filesystem::path& path)
{
    std::FILE* f = std::fopen(path.string().c_str(), "rb");
    if (!f)
        return "(missing)";
    std::string bytes;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.append(chunk, n);
    std::fclose(f);
    return bytes;
}

void Write(const std::filesystem::path& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Channel messages of a MIDI file, in order, with their ticks.
std::vector<std::pair<uint64_t, std::vector<uint8_t>>> ChannelEvents(const std::filesystem::path& path)
{
    tMidiFileContents file;
    EXPECT_TRUE(ReadMidiFile(path, file));
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> out;
    for (const auto& e : file.events)
        if (!e.bytes.empty() && e.bytes[0] != 0xFF)
            out.emplace_back(e.tick, e.bytes);
    return out;
}

} // namespace

// A take that cannot start changes no file it did not create: the user's
// older files stay byte for byte, and only what this take made goes again.
TEST(RecordingFiles, ATakeThatCannotStartChangesNoFileItDidNotCreate)
{
    struct Case {
        const char* what;
        bool wavExists, midiExists;
        bool wavRefused, midiRefused; // the open fails, as for a read-only or locked file
        bool wavLeft, midiLeft;       // what is there afterwards
    };
    const Case cases[] = {
        {"read-only WAV, older MIDI file", true, true, true, false, true, true},
        {"read-only WAV, no MIDI file", true, false, true, false, true, false},
        {"new WAV, read-only MIDI file", false, true, false, true, false, true},
        {"neither exists, MIDI refused", false, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::tTempFolder folder;
        const std::filesystem::path wav = std::filesystem::path(folder.Path()) / "take.wav";
        const std::filesystem::path mid = std::filesystem::path(folder.Path()) / "take.mid";
        if (c.wavExists)
            Write(wav, "the user's older take.wav");
        if (c.midiExists)
            Write(mid, "the user's older take.mid");
        sys::tFileFault refused;
        refused.failOpen = true;
        refused.error = EACCES;
        sys::ScopedRecordFileOpener opener(
            sys::FaultyRecordFileOpener(refused, nullptr, [&](const std::filesystem::path& p) {
                return p == (c.wavRefused ? wav : mid);
            }));
        tRecordingFiles files;
        const std::string problem = files.Open(wav, mid);
        EXPECT_NE(problem.find("cannot write"), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.wavRefused ? "take.wav" : "take.mid"), std::string::npos) << problem;
        EXPECT_FALSE(files.IsOpen());
        EXPECT_EQ(std::filesystem::exists(wav), c.wavLeft);
        EXPECT_EQ(std::filesystem::exists(mid), c.midiLeft);
        if (c.wavExists) {
            EXPECT_EQ(Contents(wav), "the user's older take.wav");
        }
        if (c.midiExists) {
            EXPECT_EQ(Contents(mid), "the user's older take.mid");
        }
    }
}

// A recording that starts while the output plays starts from what is in
// force there, once, before what comes after.
TEST(RecordingFiles, AMidiFileStartsFromTheOutputsStateInForce)
{
    test_support::tTempFolder folder;
    const std::filesystem::path mid = std::filesystem::path(folder.Path()) / "late.mid";
    // What reached the output before: a program, modulation, balance, a bend
    // and the device volume (no MIDI message: not in the file).
    const auto output = EventObserver();
    output->OnShortMessage(0x0079B3); // reset all controllers on channel 3 first
    output->OnShortMessage(0x0018C3); // program 24
    output->OnShortMessage(0x4001B3); // modulation 64
    output->OnShortMessage(0x100AB3); // balance far left
    output->OnShortMessage(0x6000E3); // pitch bend up
    output->OnVolume(0x80008000);
    output->OnShortMessage(0x403C93); // a note: no state
    {
        tRecordingFiles files;
        ASSERT_EQ(files.Open({}, mid), "");
        files.Observe(nullptr);
        output->OnShortMessage(0x7F3E93);
        EXPECT_EQ(OutputState().volume, 0x80008000);
        ASSERT_EQ(files.Close(), "");
    }
    const auto events = ChannelEvents(mid);
    const std::vector<std::vector<uint8_t>> expected = {
        {0xC3, 0x18}, {0xB3, 0x01, 0x40}, {0xB3, 0x0A, 0x10}, {0xE3, 0x00, 0x60}, {0x93, 0x3E, 0x7F}};
    std::vector<std::vector<uint8_t>> bytes;
    for (const auto& e : events)
        bytes.push_back(e.second);
    // Other tests of this process may have left state on other channels.
    std::vector<std::vector<uint8_t>> channel3;
    for (const auto& b : bytes)
        if ((b[0] & 0x0F) == 3)
            channel3.push_back(b);
    EXPECT_EQ(channel3, expected);
    for (const auto& e : events) {
        if ((e.second[0] & 0xF0) != 0x90) {
            EXPECT_EQ(e.first, 0u) << "the state stands at tick 0";
        }
    }
}

// A disk that stalls holds up the writer thread only: every event handed
// to the recording returns at once, those the queue cannot hold are counted,
// and the file says so.
TEST(RecordingFiles, AStalledDiskHoldsUpNoSenderAndCountsWhatItLost)
{
    test_support::tTempFolder folder;
    const std::filesystem::path mid = std::filesystem::path(folder.Path()) / "stalled.mid";
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool open = false;
    int writes = 0;
    sys::tFileFault stall;
    stall.beforeWrite = [&] {
        std::unique_lock<std::mutex> g(gateLock);
        // The header goes through; the first flush a second later stalls.
        if (++writes == 1)
            return;
        gateChanged.notify_all();
        gateChanged.wait(g, [&] { return open; });
    };
    sys::ScopedRecordFileOpener opener(sys::FaultyRecordFileOpener(stall));
    tRecordingFiles files;
    ASSERT_EQ(files.Open({}, mid), "");
    files.Observe(nullptr);
    const auto output = EventObserver();
    output->OnShortMessage(0x403C90);
    {
        std::unique_lock<std::mutex> g(gateLock);
        ASSERT_TRUE(gateChanged.wait_for(g, std::chrono::seconds(10), [&] { return writes >= 2; }))
            << "the writer reaches its flush";
    }
    // The writer is stuck in a write now: the senders go on regardless.
    constexpr size_t kSent = tRecordingFiles::kQueueEvents + 1000;
    for (size_t i = 0; i < kSent; ++i)
        output->OnShortMessage(i % 2 ? 0x003C80u : 0x403C90u);
    EXPECT_EQ(files.LostEvents(), 1000u);
    {
        std::lock_guard<std::mutex> g(gateLock);
        open = true;
    }
    gateChanged.notify_all();
    const std::string problem = files.Close();
    EXPECT_NE(problem.find("1000 events were lost"), std::string::npos) << problem;
    const auto events = ChannelEvents(mid);
    size_t notes = 0;
    for (const auto& e : events)
        notes += (e.second[0] & 0xE0) == 0x80;
    EXPECT_EQ(notes, 1 + tRecordingFiles::kQueueEvents);
}
