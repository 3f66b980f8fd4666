// The embedded synth's frame clock on a sound server, without one: a stand-in
// stream asks for frames the way PulseAudio does without prebuffering (in
// bursts, with a measured time that jitters and sometimes wanders, through
// an underrun), while the metronome plays on a virtual clock and changes
// its tempo. Every click must start on its sample in the frames rendered.

#include "midi/FluidSynthSink.h"
#include "midi/MidiEventObserver.h"
#include "midi/MidiOutput.h"
#include "midi/MidiSystem.h"
#include "midi/ServerStream.h"
#include "midi/StreamClock.h"
#include "support/Onsets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

using namespace midisys;

namespace {

constexpr int kRate = 48000;
constexpr uint8_t kClickNote = 76;

class tStandInStream : public iServerStream {
public:
    void Wake() override {}
    tServerStreamStats Stats() const override { return {}; }
    std::string ServerName() const override { return "stand-in"; }
};

// Due times of the clicks the metronome hands to the synth.
class tClickLog : public iMidiEventObserver {
public:
    void OnShortMessage(uint32_t) override {}
    void OnStreamEvent(uint32_t message, int64_t dueUs) override
    {
        if ((message & 0xF0) == 0x90 && ((message >> 16) & 0x7F) > 0) {
            std::lock_guard<std::mutex> g(lock_);
            dues_.push_back(dueUs);
        }
    }
    void OnVolume(uint32_t) override {}
    void OnTempo(uint32_t) override {}
    std::vector<int64_t> Dues()
    {
        std::lock_guard<std::mutex> g(lock_);
        return dues_;
    }

private:
    std::mutex lock_;
    std::vector<int64_t> dues_;
};

// What the stand-in server does in one stretch of the run.
struct tTrouble {
    int64_t fromUs, toUs;
    int64_t stallEveryUs = 0;  // the audio thread answers only this often: bursts
    bool gap = false;          // no answer at all: an underrun, the late frames dropped
    int64_t measuredOffUs = 0; // the measured time is off by this (a late timing update)
    bool restarts = false;     // the stream stopped and starts again after it, as after a cork
};

struct tRun {
    std::vector<int64_t> onsets;     // in the frames rendered
    std::vector<int64_t> played;     // each onset's time at the card
    std::vector<int64_t> dues;       // of the clicks handed over
    int64_t tempoChangedUs = -1;     // when the tempo changed, or -1
    int64_t lastDueBeforeChange = 0; // the click already handed over then
};

// Plays the metronome for `seconds` through a stand-in server whose card
// runs `ppm` fast against the monotonic clock, with `troubles` on the way;
// at `changeAtUs` the tempo goes from 200 to 150 bpm, just after the next
// click has been handed over.
tRun Play(double seconds, double ppm, const std::vector<tTrouble>& troubles, int64_t changeAtUs)
{
    tRun run;
    iAudioSource* source = nullptr;
    tFluidSynthSink::tOptions options;
    options.sampleRate = kRate;
    options.openServer = [&](iAudioSource& s, const tServerStreamOptions&, tServerOpenError&) {
        source = &s;
        return std::make_unique<tStandInStream>();
    };
    auto clock = std::make_shared<tVirtualStreamClock>(1'000'000);
    auto device = std::make_shared<tFluidSynthDevice>(options);
    ScopedMidiDevices devices({device}, clock);
    auto log = std::make_shared<tClickLog>();
    SetEventObserver(log);
    CMidiOutput out;
    EXPECT_TRUE(out.Open(0));
    EXPECT_TRUE(source != nullptr && device->LastSink() && device->LastSink()->OnSoundServer());
    if (!source) {
        SetEventObserver(nullptr);
        return run;
    }
    EXPECT_TRUE(out.SetMetronomeSettings(0, kClickNote, kClickNote, 100));
    EXPECT_TRUE(out.SetMetronomeTempo(200));

    // The card: frame f of the stream plays at cardStart + f / (rate (1 + ppm))
    // plus the sink's own latency; the server keeps 256 frames buffered and
    // asks for 96 at a time. Without prebuffering a frame that comes after
    // its time is dropped and the ones after it keep their times.
    const int64_t cardStart = clock->NowUs() + 3000;
    const double framesPerUs = kRate * (1.0 + ppm * 1e-6) / 1e6;
    constexpr int64_t kSinkLatencyUs = 1500;
    constexpr int64_t kBuffer = 256, kRequest = 96;
    int64_t written = 0;
    std::vector<float> left, l(kRequest), r(kRequest);
    uint32_t noise = 12345;
    bool restart = true;
    const tTrouble* last = nullptr;
    EXPECT_TRUE(out.StartMetronome());
    const int64_t end = cardStart + static_cast<int64_t>(seconds * 1e6);
    for (int64_t now = cardStart; now < end; now += 1000) {
        EXPECT_TRUE(clock->AdvanceTo(now));
        if (changeAtUs >= 0 && run.tempoChangedUs < 0 && now >= changeAtUs) {
            // Just after the player handed a click over, well before it is due.
            const auto dues = log->Dues();
            if (!dues.empty() && dues.back() - now >= 8000 && dues.back() - now <= 12000) {
                EXPECT_TRUE(out.SetMetronomeTempo(150));
                run.tempoChangedUs = now;
                run.lastDueBeforeChange = dues.back();
            }
        }
        const tTrouble* trouble = nullptr;
        for (const tTrouble& t : troubles)
            if (now >= t.fromUs && now < t.toUs)
                trouble = &t;
        if (last && last != trouble && last->restarts) {
            // The card played silence while the stream was stopped, and
            // takes the stream's frames up again from now.
            source->Stopped();
            restart = true;
            const auto resumed =
                static_cast<int64_t>(std::llround(static_cast<double>(now - cardStart) * framesPerUs));
            left.insert(left.end(), static_cast<size_t>(std::max<int64_t>(0, resumed - written)), 0.0f);
            written = std::max(written, resumed);
        }
        last = trouble;
        if (trouble &&
            (trouble->gap || (trouble->stallEveryUs > 0 && (now - trouble->fromUs) % trouble->stallEveryUs)))
            continue;
        const double played = static_cast<double>(now - cardStart) * framesPerUs;
        while (static_cast<double>(written) < played + kBuffer) {
            noise = noise * 1103515245u + 12345u;
            const int64_t jitterUs = static_cast<int64_t>((noise >> 16) % 3001) - 1500;
            const double ahead = (static_cast<double>(written) - played) / framesPerUs;
            source->PlaysAt(now + static_cast<int64_t>(std::llround(ahead)) + kSinkLatencyUs + jitterUs +
                                (trouble ? trouble->measuredOffUs : 0),
                            restart);
            restart = false;
            source->Render(static_cast<int>(kRequest), l.data(), r.data());
            left.insert(left.end(), l.begin(), l.end());
            written += kRequest;
        }
    }
    EXPECT_TRUE(out.StopMetronome());
    EXPECT_TRUE(out.Close());
    SetEventObserver(nullptr);
    run.onsets = test_support::Onsets(left, kRate);
    for (int64_t onset : run.onsets)
        run.played.push_back(cardStart + kSinkLatencyUs +
                             static_cast<int64_t>(std::llround(static_cast<double>(onset) / framesPerUs)));
    run.dues = log->Dues();
    return run;
}

// The grid point nearest to when a click played.
size_t NearestOnGrid(const std::vector<int64_t>& grid, int64_t played)
{
    const auto nearest = std::min_element(grid.begin(), grid.end(), [&](int64_t a, int64_t b) {
        return std::llabs(a - played) < std::llabs(b - played);
    });
    return static_cast<size_t>(nearest - grid.begin());
}

// Each click of onsets (first, end) lies as far after click `first` as the
// grid says, to a sample; a click may be missing (dropped while the stream
// was stopped), never moved. From the second on: the synth's first note
// rises a little differently.
void ExpectOnTheGrid(const tRun& run, const std::vector<int64_t>& grid, size_t first, size_t end)
{
    ASSERT_GE(end, first + 2);
    ASSERT_LE(end, run.onsets.size());
    const size_t reference = NearestOnGrid(grid, run.played[first]);
    for (size_t k = first + 1; k < end; ++k) {
        const size_t g = NearestOnGrid(grid, run.played[k]);
        const double expected = static_cast<double>(grid[g] - grid[reference]) * kRate / 1e6;
        EXPECT_NEAR(static_cast<double>(run.onsets[k] - run.onsets[first]), expected, 1.0) << "click " << k;
    }
}

TEST(SoundServerClock, ClicksStayOnTheirSamplesThroughBurstsJitterAnUnderrunAndATempoChange)
{
    if (FindSynthSoundFont().empty())
        GTEST_SKIP() << "no General MIDI SoundFont installed";
    const int64_t s = 1'000'000;
    const std::vector<tTrouble> troubles = {
        {s + 500'000, 2 * s, 8000},                  // answered only every 8 ms: bursts of requests
        {2 * s + 400'000, 2 * s + 440'000, 0, true}, // an underrun: 40 ms without an answer
        {2 * s + 440'000, 2 * s + 900'000, 4000, false, 60'000}, // then a stale timing update
        {4 * s, 5 * s + 500'000, 0, false, -4000},               // a loaded stretch the measured time lags
        {5 * s + 600'000, 6 * s + 100'000, 0, true, 0, true},    // stopped half a second, then started again
    };
    const tRun run = Play(7.0, 0, troubles, 3 * s + 200'000);
    ASSERT_GE(run.tempoChangedUs, 0) << "the tempo never changed";

    // 200 bpm up to the click handed over before the change, 150 bpm from
    // that click on: a click handed over keeps its time, the next is one
    // new beat after it.
    std::vector<int64_t> grid;
    ASSERT_FALSE(run.dues.empty());
    for (int64_t due = run.dues.front(); due <= run.lastDueBeforeChange; due += 300'000)
        grid.push_back(due);
    ASSERT_EQ(grid.back(), run.lastDueBeforeChange) << "the clicks before the change are not on 200 bpm";
    while (grid.size() < run.onsets.size() + 1)
        grid.push_back(grid.back() + 400'000);
    // Every click handed over is heard, but one the run ended before and
    // one or two due while the stream was stopped.
    EXPECT_GE(run.onsets.size() + 3, run.dues.size()) << "a click was lost";
    // On the grid up to the stop. A click due while the stream was stopped
    // is dropped, and the grid goes on after it, as far as the first
    // measurement after the restart can tell where: its jitter.
    const auto afterStop = static_cast<size_t>(
        std::find_if(run.played.begin(), run.played.end(), [&](int64_t t) { return t > 5 * s + 600'000; }) -
        run.played.begin());
    ExpectOnTheGrid(run, grid, 1, afterStop);
    ExpectOnTheGrid(run, grid, afterStop, run.onsets.size());
    // And the frames play when the clicks are due, give or take the jitter
    // of the first measurement.
    for (size_t k = 1; k < run.onsets.size(); ++k)
        EXPECT_NEAR(double(run.played[k] - grid[NearestOnGrid(grid, run.played[k])]), 0.0, 4000.0)
            << "click " << k;
}

TEST(SoundServerClock, ACardThatRunsFastKeepsEveryBeatItsFramesAndTheClicksComing)
{
    if (FindSynthSoundFont().empty())
        GTEST_SKIP() << "no General MIDI SoundFont installed";
    // 300 ppm: a cheap card's crystal, far off; in 30 s the two clocks part
    // by 9 ms, more than the player hands its clicks over ahead of them.
    const tRun run = Play(30.0, 300, {}, -1);
    ASSERT_GE(run.onsets.size(), 90u);
    // Every click handed over is heard, but one the run ended before: the
    // player follows the card's time and none comes too late for its frame.
    EXPECT_GE(run.onsets.size() + 1, run.dues.size()) << "a click was lost";
    for (size_t k = 2; k < run.onsets.size(); ++k) {
        // A beat at 200 bpm is 14400 frames of the card, whatever the
        // monotonic clock says of their length.
        EXPECT_NEAR(double(run.onsets[k] - run.onsets[k - 1]), 14400.0, 1.0) << "click " << k;
    }
}

} // namespace
