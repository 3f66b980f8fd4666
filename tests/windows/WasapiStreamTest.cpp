#include "midi/PlayerThread.h"
#include "midi/RealtimeThread.h"
#include "midi/ServerStream.h"
#include "midi/WasapiDeviceWatch.h"
#include "windows/ClickSource.h"
#include "windows/SinkProbe.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The embedded synth's stream on Windows' audio engine, as Wine implements
// it over PulseAudio: run under tests/windows/sink_probe (scripts/wine-test.sh
// does), which gives Wine a private server with a null sink and records the
// sink's monitor. What the sink heard is checked there, not what the stream
// says it wrote.

namespace {

using midisys::player::NowUs;
using test_support::tClickSource;
using test_support::tOnset;
using test_support::tSinkProbe;

constexpr int kClickLevel = 8000; // of 32767; the clicks come at half scale
// A touch sounds for 5 ms: a sink waking from suspend may lose its first
// couple of milliseconds, which is then heard as latency.
constexpr int kTouchBurstFrames = 240;
// The recorder times the first frames after the sink resumes from suspend
// only to within ~15 ms: the null sink may run that far ahead of the clock.
constexpr int64_t kResumeSlackUs = 25000;

// Polls `done` until it holds or `limitMs` passes: the stream runs on its
// own thread and the sink in another process.
bool WaitFor(const std::function<bool()>& done, int limitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class WasapiStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!tSinkProbe::Available())
            GTEST_SKIP() << "needs the private sound server: run under tests/windows/sink_probe "
                            "(scripts/wine-test.sh does)";
        // What earlier cases played stays out of this one's windows.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fenceUs_ = NowUs();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int64_t error = 0;
        probe_.Offset(&error);
        ASSERT_LT(error, 2000) << "the probe's clock is known only to within " << error << " us";
        options_.corkAfterUs = 200000;
        options_.onLost = [this](const std::string& why) {
            std::lock_guard<std::mutex> g(lock_);
            lost_.push_back(why);
        };
    }

    void Open()
    {
        midisys::tServerOpenError error;
        stream_ = midisys::OpenWasapiStream(source_, options_, error);
        ASSERT_NE(stream_, nullptr) << error.why;
    }

    // A touch: a click as soon as possible, and the stream woken for it.
    int64_t Touch()
    {
        const int64_t now = NowUs();
        source_.ClickAt(now, kTouchBurstFrames);
        stream_->Wake();
        return now;
    }

    std::vector<tOnset> HeardBetween(int64_t fromUs, int64_t toUs, int level = kClickLevel)
    {
        return probe_.Onsets(std::max(fromUs, fenceUs_), toUs, level);
    }

    std::vector<std::string> Lost()
    {
        std::lock_guard<std::mutex> g(lock_);
        return lost_;
    }

    tSinkProbe probe_;
    tClickSource source_;
    midisys::tServerStreamOptions options_;
    std::unique_ptr<midisys::iServerStream> stream_;
    int64_t fenceUs_ = 0;
    std::mutex lock_;
    std::vector<std::string> lost_;
};

TEST_F(WasapiStream, StartsStoppedAndATouchIsHeardAtTheSink)
{
    Open();
    EXPECT_EQ(stream_->ServerName(), "Windows audio");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(stream_->Stats().corked);
    EXPECT_EQ(source_.Renders(), 0) << "a stream that has played nothing keeps the engine idle";
    EXPECT_TRUE(WaitFor([&] { return probe_.SinkState() == "SUSPENDED"; }, 3000))
        << "an open stream that has played nothing keeps the sink awake";

    const int64_t touched = Touch();
    EXPECT_FALSE(stream_->Stats().corked) << "Wake starts at once, without waiting on the device";
    ASSERT_TRUE(WaitFor([&] { return source_.Clicks().size() == 1; }, 1000));
    std::vector<tOnset> heard;
    ASSERT_TRUE(WaitFor(
        [&] {
            heard = HeardBetween(touched - kResumeSlackUs, touched + 1000000);
            return !heard.empty();
        },
        2000))
        << "nothing reached the sink's monitor";
    EXPECT_EQ(heard.size(), 1u);
    // The stream's thread plays in MMCSS's Pro Audio task, at our audio level.
    EXPECT_EQ(midisys::RealtimeStateOf(midisys::tRealtimeRole::Audio).grant, midisys::tRealtimeGrant::Mmcss);
    const int64_t latency = heard[0].playedUs - touched;
    std::printf("touch to sound from stopped: %.1f ms\n", latency / 1000.0);
    EXPECT_GE(latency, -kResumeSlackUs);
    EXPECT_LT(latency, 100000) << "a touch is heard within a few periods of the engine";
    EXPECT_TRUE(Lost().empty());
}

// A metronome: clicks asked for at times 100 ms and a few frames apart, so
// that they fall anywhere in the engine's periods. At the sink each lies on
// its sample, a whole number of frames from the first, and at the time the
// stream's clock said it would play. Wine hands our frames to PulseAudio on
// a timer thread of its own; on a loaded machine that thread can be late and
// the server then plays silence that neither Wine's clock nor ours sees. A
// grid with such a gap is played again, up to three times in all: a stream
// that drops or adds frames itself, or whose clock is off, fails every time.
TEST_F(WasapiStream, ClicksLieOnTheirSamples)
{
    Open();
    constexpr int64_t kSpacingFrames = 4807;
    constexpr int kClicks = 20;
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt on a stream started anew, whose clock a gap in an
        // earlier one has not moved.
        ASSERT_TRUE(WaitFor([&] { return stream_->Stats().corked; }, 2000));
        const int restarts = source_.Restarts();
        Touch(); // the grid starts once the stream plays
        ASSERT_TRUE(WaitFor([&] { return source_.Restarts() > restarts; }, 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const size_t before = source_.Clicks().size();
        const int64_t missedBefore = source_.MissedFrames();
        const int64_t gridStart = NowUs() + 100000;
        for (int i = 0; i < kClicks; ++i)
            source_.ClickAt(gridStart + i * kSpacingFrames * 1000000 / 48000);
        const int64_t gridEnd = gridStart + kClicks * kSpacingFrames * 1000000 / 48000;
        ASSERT_TRUE(WaitFor([&] { return NowUs() > gridEnd + 200000; }, 5000));

        const std::vector<tOnset> heard = HeardBetween(gridStart - kResumeSlackUs, gridEnd + 100000);
        std::vector<tClickSource::tClick> clicks = source_.Clicks();
        ASSERT_EQ(clicks.size(), before + kClicks);
        clicks.erase(clicks.begin(), clicks.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(source_.MissedFrames(), missedBefore) << "the stream dropped frames while nothing else ran";
        if (heard.size() != static_cast<size_t>(kClicks)) {
            why = std::to_string(heard.size()) + " of " + std::to_string(kClicks) + " clicks heard";
            continue;
        }
        why.clear();
        int64_t earliestUs = INT64_MAX, latestUs = INT64_MIN;
        for (int i = 0; i < kClicks && why.empty(); ++i) {
            const auto at = static_cast<size_t>(i);
            EXPECT_FALSE(clicks[at].late);
            EXPECT_NEAR(clicks[at].frame - clicks[0].frame, i * kSpacingFrames, 1);
            // Frames between clicks at the monitor: exactly those between
            // their frames in the source, within a sample.
            const int64_t atSink = heard[at].frame - heard[0].frame;
            const int64_t atSource = clicks[at].frame - clicks[0].frame;
            if (std::llabs(atSink - atSource) > 1)
                why = "click " + std::to_string(i) + " lies " + std::to_string(atSink - atSource) +
                      " frames off its sample at the sink";
            const int64_t off = heard[at].playedUs - clicks[at].expectedUs;
            earliestUs = std::min(earliestUs, off);
            latestUs = std::max(latestUs, off);
        }
        if (!why.empty()) {
            std::printf("attempt %d: %s\n", attempt + 1, why.c_str());
            continue;
        }
        std::printf("clicks played %.2f to %.2f ms after the stream's clock said\n", earliestUs / 1000.0,
                    latestUs / 1000.0);
        // How far the sink's times can be trusted: to a millisecond or two
        // from one click to the next (the recorder and the link between the
        // clocks), but a sink that has just resumed may run up to ~15 ms
        // ahead of its clock. The stream's clock must not be a buffer off,
        // nor wander.
        EXPECT_LT(latestUs - earliestUs, 2000) << "the stream's clock wanders from the frames played";
        EXPECT_LT(std::max(-earliestUs, latestUs), kResumeSlackUs) << "PlaysAt does not say when frames play";
        return;
    }
    ADD_FAILURE() << why;
}

// Silence stops the stream; the engine no longer mixes it, the sink
// suspends, and the next touch starts it again on a fresh clock.
TEST_F(WasapiStream, StopsWhenIdleSoThatTheSinkSuspendsAndAWakeStartsItAgain)
{
    Open();
    Touch();
    ASSERT_TRUE(WaitFor([&] { return !source_.Clicks().empty(); }, 1000));
    ASSERT_TRUE(WaitFor([&] { return stream_->Stats().corked; }, 2000)) << "never stopped";
    EXPECT_EQ(stream_->Stats().corks, 1u);
    // Told once the engine's stream is closed, a moment after Stats says so.
    EXPECT_TRUE(WaitFor([&] { return source_.Stops() == 1; }, 500));
    EXPECT_EQ(source_.Stops(), 1);
    EXPECT_EQ(probe_.Ask("inputs"), "") << "a stopped stream still has the server's attention";
    const int64_t rendersStopped = source_.Renders();
    EXPECT_TRUE(WaitFor([&] { return probe_.SinkState() == "SUSPENDED"; }, 4000)) << "the sink stays awake";
    EXPECT_EQ(source_.Renders(), rendersStopped) << "a stopped stream still renders";

    const int restarts = source_.Restarts();
    const int64_t touched = Touch();
    std::vector<tOnset> heard;
    ASSERT_TRUE(WaitFor(
        [&] {
            heard = HeardBetween(touched - kResumeSlackUs, touched + 1000000);
            return !heard.empty();
        },
        2000));
    EXPECT_GT(source_.Restarts(), restarts) << "the times of a restarted stream start anew";
    EXPECT_LT(heard[0].playedUs - touched, 100000);
    EXPECT_EQ(probe_.SinkState(), "RUNNING");
}

// The server ends our stream (a mixer, the user): the stream says so once,
// on its own thread, and plays no more; a stream opened anew plays.
TEST_F(WasapiStream, AStreamEndedByTheServerIsReportedOnceAndANewOnePlays)
{
    options_.corkAfterUs = 5000000;
    Open();
    Touch();
    ASSERT_TRUE(WaitFor([&] { return !source_.Clicks().empty(); }, 1000));
    ASSERT_EQ(probe_.Ask("kill-inputs"), "1");
    ASSERT_TRUE(WaitFor([&] { return !Lost().empty(); }, 3000)) << "the loss was not reported";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Lost().size(), 1u);
    // Wine's engine calls the device gone (AUDCLNT_E_DEVICE_INVALIDATED).
    EXPECT_EQ(Lost().front(), "the sound device was removed or disabled");
    EXPECT_TRUE(stream_->Stats().corked);
    const int64_t renders = source_.Renders();
    stream_->Wake(); // does nothing now, and does not wait
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(source_.Renders(), renders) << "a lost stream still renders";

    stream_.reset();
    Open();
    const int64_t touched = Touch();
    std::vector<tOnset> heard;
    EXPECT_TRUE(WaitFor(
        [&] {
            heard = HeardBetween(touched - kResumeSlackUs, touched + 1000000);
            return !heard.empty();
        },
        2000))
        << "a stream opened after the loss is not heard";
}

// A synth at another rate than the engine's: the engine converts, and
// the clicks keep their spacing at the sink. Up to three attempts, as for the
// grid above: Wine's own dry spells are not the stream's.
TEST_F(WasapiStream, PlaysAtAnotherRateThanTheEngines)
{
    tClickSource source(44100);
    options_.sampleRate = 44100;
    midisys::tServerOpenError error;
    auto stream = midisys::OpenWasapiStream(source, options_, error);
    ASSERT_NE(stream, nullptr) << error.why;
    constexpr int kClicks = 8;
    std::string why = "not played";
    for (int attempt = 0; attempt < 3 && !why.empty(); ++attempt) {
        ASSERT_TRUE(WaitFor([&] { return stream->Stats().corked; }, 2000));
        const int restarts = source.Restarts();
        const int64_t touched = NowUs();
        source.ClickAt(touched, kTouchBurstFrames);
        stream->Wake();
        ASSERT_TRUE(WaitFor([&] { return source.Restarts() > restarts; }, 1000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int64_t gridStart = NowUs() + 50000;
        for (int i = 0; i < kClicks; ++i)
            source.ClickAt(gridStart + i * 100000); // 4410 frames apart here, 4800 at the sink
        ASSERT_TRUE(WaitFor([&] { return NowUs() > gridStart + kClicks * 100000 + 200000; }, 3000));
        // A click converted to another rate spreads over a few samples at
        // a lower level.
        const std::vector<tOnset> heard = HeardBetween(touched - kResumeSlackUs, NowUs(), kClickLevel / 3);
        ASSERT_EQ(heard.size(), static_cast<size_t>(kClicks + 1));
        why.clear();
        for (int i = 2; i <= kClicks && why.empty(); ++i) {
            // The converter's filter may move an onset by a sample or two.
            const int64_t apart = heard[static_cast<size_t>(i)].frame - heard[1].frame;
            if (std::llabs(apart - (i - 1) * 4800) > 2)
                why = "click " + std::to_string(i) + " lies " + std::to_string(apart - (i - 1) * 4800) +
                      " frames off its place at the sink";
        }
        if (!why.empty())
            std::printf("attempt %d: %s\n", attempt + 1, why.c_str());
    }
    EXPECT_EQ(why, "");
}

// Touches from several threads while the stream goes quiet and stops: each
// one is heard, none is left behind a stopped stream.
TEST_F(WasapiStream, EveryTouchIsHeardWhileTheStreamStops)
{
    options_.corkAfterUs = 0; // stops at the first silent period
    Open();
    constexpr int kTouches = 12;
    std::vector<int64_t> touched;
    for (int i = 0; i < kTouches; ++i) {
        std::atomic<int64_t> at{0};
        std::thread toucher([&] { at = Touch(); });
        toucher.join();
        touched.push_back(at);
        // Between 0 and ~2 engine periods: some touches come while the
        // stream is about to stop, some after.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + (i * 7) % 25));
        WaitFor([&] { return stream_->Stats().corked; }, 200 + (i % 3) * 100);
    }
    ASSERT_TRUE(WaitFor([&] { return source_.Clicks().size() == static_cast<size_t>(kTouches); }, 2000))
        << source_.Clicks().size() << " of " << kTouches << " touches rendered";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<tOnset> heard = HeardBetween(touched.front() - kResumeSlackUs, NowUs());
    EXPECT_EQ(heard.size(), static_cast<size_t>(kTouches));
    EXPECT_GT(stream_->Stats().corks, 0u);
}

// Which news of the devices ends the stream: a new default render device
// for the console role (the one the user sets), or ours gone; nothing else,
// and only the first news counts. Windows tells these from a thread of its
// own; Wine's PulseAudio driver tells none, so the watch is fed here.
TEST(WasapiDeviceWatch, TellsOfANewDefaultOrOurDeviceGoneAndNothingElse)
{
    enum class tNews { Default, State, Removed };
    struct tCase {
        const char* name;
        tNews news;
        EDataFlow flow;
        ERole role;
        const wchar_t* id;
        DWORD state;
        const char* why; // nullptr: not told
    };
    const char* const kDefault = "the default sound device changed";
    const char* const kGone = "the sound device was removed or disabled";
    const tCase cases[] = {
        {"another default", tNews::Default, eRender, eConsole, L"B", 0, kDefault},
        {"no default at all", tNews::Default, eRender, eConsole, nullptr, 0, kDefault},
        {"ours is the default again", tNews::Default, eRender, eConsole, L"A", 0, nullptr},
        {"the communications default", tNews::Default, eRender, eCommunications, L"B", 0, nullptr},
        {"the multimedia default alone", tNews::Default, eRender, eMultimedia, L"B", 0, nullptr},
        {"a new default microphone", tNews::Default, eCapture, eConsole, L"B", 0, nullptr},
        {"ours unplugged", tNews::State, eRender, eConsole, L"A", DEVICE_STATE_UNPLUGGED, kGone},
        {"ours disabled", tNews::State, eRender, eConsole, L"A", DEVICE_STATE_DISABLED, kGone},
        {"ours back", tNews::State, eRender, eConsole, L"A", DEVICE_STATE_ACTIVE, nullptr},
        {"another unplugged", tNews::State, eRender, eConsole, L"B", DEVICE_STATE_UNPLUGGED, nullptr},
        {"ours removed", tNews::Removed, eRender, eConsole, L"A", 0, kGone},
        {"another removed", tNews::Removed, eRender, eConsole, L"B", 0, nullptr},
        {"a device without a name removed", tNews::Removed, eRender, eConsole, nullptr, 0, nullptr},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(changed, nullptr);
        midisys::tWasapiDeviceWatch watch(changed);
        IMMNotificationClient& client = watch;
        // Nothing is told before the stream knows its device.
        client.OnDeviceRemoved(L"A");
        EXPECT_EQ(WaitForSingleObject(changed, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        watch.Watch(L"A");
        for (int twice = 0; twice < 2; ++twice) {
            switch (c.news) {
            case tNews::Default:
                client.OnDefaultDeviceChanged(c.flow, c.role, c.id);
                break;
            case tNews::State:
                client.OnDeviceStateChanged(c.id, c.state);
                break;
            case tNews::Removed:
                client.OnDeviceRemoved(c.id);
                break;
            }
            if (twice == 0) // later news does not change the first
                client.OnDeviceRemoved(c.why ? L"A" : L"B");
        }
        EXPECT_EQ(WaitForSingleObject(changed, 0), c.why ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_EQ(watch.Why(), c.why ? c.why : "");
        CloseHandle(changed);
    }
}

} // namespace
