#include "midi/RecordingFiles.h"
#include "midi/MidiFile.h"
#include "midi/WavFile.h"
#include "support/TempFolder.h"
#include "sys/Text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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
        {0x4001B0, true},  // modulation 64
        {0x4001B0, false}, // again: nothing new
        {0x4001B1, true},  // the same value on another channel
        {0x4007B0, true},  // another controller
        {0x4101B0, true},  // a new value
        {0x4001B0, true},  // back to the first: new again
        {0x007BB0, true},  // all notes off acts each time
        {0x007BB0, true},
        {0x0079B0, true},  // reset all controllers
        {0x4001B0, true},  // so the value is new again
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
