/*
 * Tests the software MIDI stream: buffers of timed events are prepared, queued and played, and the
 * recorded output, done callbacks and header flags are then checked. Most tests use a fixture
 * whose stream is opened on device 0, which ScopedMidiDevices backs with a recording device and a
 * virtual clock. Playback moves only when a test advances that clock. Streams start paused, so
 * each playback test calls StreamRestart first. Two further tests use their own setup: one has a
 * sink that takes events ahead of time, and one runs on the steady clock.
 */
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "midi/StreamClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

using namespace midisys;

namespace {

// Collects the headers handed back through the done callback.
struct tDoneLog {
    std::mutex lock;
    std::vector<std::pair<uint32_t, uintptr_t>> calls; // message, header user value

    // instance is the tDoneLog address given to StreamOpen, and param1 is the returned header.
    // Keeping its user value lets tests check which buffers came back and in what order. The lock
    // guards calls against Done reading it from the test thread.
    static void Callback(tStreamHandle, uint32_t message, uintptr_t instance, uintptr_t param1, uintptr_t)
    {
        auto* self = reinterpret_cast<tDoneLog*>(instance);
        std::lock_guard<std::mutex> g(self->lock);
        self->calls.emplace_back(message, reinterpret_cast<const tMidiHeader*>(param1)->user);
    }
    // Returns the user values in callback order and checks that each call was kMomDone. Calls are
    // never cleared, so the list only grows; the double-stop test relies on the count staying at
    // 2.
    std::vector<uintptr_t> Done()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<uintptr_t> v;
        for (auto& [m, u] : calls) {
            EXPECT_EQ(m, kMomDone);
            v.push_back(u);
        }
        return v;
    }
};

// A buffer of stream events built word by word.
struct tBuffer {
    std::vector<uint32_t> words;
    tMidiHeader header;

    // Each event takes three words: a tick delta, a zero word, then the event word, so it is 12
    // bytes. Two events make 6 words and 24 bytes.
    tBuffer& Event(uint32_t delta, uint32_t word)
    {
        words.insert(words.end(), {delta, 0, word});
        return *this;
    }
    // The header is reset on each call, which clears any flags left by an earlier prepare or
    // queue. data points into words, so no events may be added after this without calling Header
    // again.
    tMidiHeader* Header(uintptr_t user)
    {
        header = tMidiHeader{};
        header.data = reinterpret_cast<uint8_t*>(words.data());
        header.bufferLength = header.bytesRecorded = static_cast<uint32_t>(words.size() * 4);
        header.user = user;
        return &header;
    }
};

class SoftStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The done log's address travels as the callback instance.
        ASSERT_EQ(StreamOpen(&stream, 0, &tDoneLog::Callback, reinterpret_cast<uintptr_t>(&done)), kNoError);
    }
    void TearDown() override
    {
        // Tests that close the stream themselves set it to 0 so it is not closed twice.
        if (stream) {
            EXPECT_EQ(StreamClose(stream), kNoError);
        }
    }
    tResult SetTempo(uint32_t us)
    {
        tPropTempo t;
        t.tempo = us;
        return StreamProperty(stream, &t, kPropSet | kPropTempo);
    }
    // Prepares and then queues, and returns the first failure.
    tResult Queue(tMidiHeader* h)
    {
        const tResult r = OutPrepareHeader(stream, h, sizeof *h);
        return r != kNoError ? r : StreamOut(stream, h, sizeof *h);
    }
    void Advance(int64_t us) { ASSERT_TRUE(clock->AdvanceBy(us)); }
    std::vector<std::pair<uint32_t, int64_t>> Played()
    {
        std::vector<std::pair<uint32_t, int64_t>> v;
        for (const auto& m : recording->Messages())
            v.emplace_back(m.value, m.timeUs);
        return v;
    }

    // recording and clock are declared before devices because the initializer of devices uses
    // both.
    std::shared_ptr<tMidiRecording> recording = std::make_shared<tMidiRecording>();
    std::shared_ptr<tVirtualStreamClock> clock = std::make_shared<tVirtualStreamClock>();
    ScopedMidiDevices devices{{std::make_shared<tRecordingMidiDevice>(recording)}, clock};
    tDoneLog done;
    tStreamHandle stream = 0;
};

// The time division is fixed at 24 ticks and cannot be set. The tempo defaults to 500000 us a
// quarter, can be changed, and cannot be zero. Combining get with set, or using an unknown
// property bit, counts as a bad flag.
TEST_F(SoftStreamTest, PropertiesKeepTwentyFourTicksAndTheTempo)
{
    tPropTimeDiv div;
    ASSERT_EQ(StreamProperty(stream, &div, kPropGet | kPropTimeDiv), kNoError);
    EXPECT_EQ(div.timeDiv, 24u);
    div.timeDiv = 96;
    EXPECT_NE(StreamProperty(stream, &div, kPropSet | kPropTimeDiv), kNoError);

    tPropTempo tempo;
    ASSERT_EQ(StreamProperty(stream, &tempo, kPropGet | kPropTempo), kNoError);
    EXPECT_EQ(tempo.tempo, 500000u);
    ASSERT_EQ(SetTempo(300000), kNoError);
    ASSERT_EQ(StreamProperty(stream, &tempo, kPropGet | kPropTempo), kNoError);
    EXPECT_EQ(tempo.tempo, 300000u);
    EXPECT_EQ(SetTempo(0), kInvalidParam);

    tempo.size = 12; // a record of the wrong size is refused
    EXPECT_EQ(StreamProperty(stream, &tempo, kPropGet | kPropTempo), kInvalidParam);
    EXPECT_EQ(StreamProperty(stream, &tempo, kPropGet | kPropSet | kPropTempo), kInvalidFlag);
    EXPECT_EQ(StreamProperty(stream, &tempo, kPropGet | 0x8), kInvalidFlag);
}

TEST_F(SoftStreamTest, PlaysQueuedBuffersInOrderOnceRestarted)
{
    tBuffer a, b;
    a.Event(24, 0x403C90).Event(12, 0x003C80);
    b.Event(0, 0x007BB0).Event(48, 0x7F2899);
    ASSERT_EQ(Queue(a.Header(1)), kNoError);
    ASSERT_EQ(Queue(b.Header(2)), kNoError);
    Advance(5'000'000);
    EXPECT_TRUE(Played().empty()); // paused after open
    EXPECT_TRUE(done.Done().empty());

    // t0 is taken at the restart, so the 5 s that passed while paused add nothing to the event
    // times.
    const int64_t t0 = clock->NowUs();
    ASSERT_EQ(StreamRestart(stream), kNoError);
    Advance(2'000'000);
    // 500 ms a quarter note, 24 ticks to the quarter.
    const std::vector<std::pair<uint32_t, int64_t>> expected = {{0x403C90, t0 + 500'000},
                                                                {0x003C80, t0 + 750'000},
                                                                {0x007BB0, t0 + 750'000},
                                                                {0x7F2899, t0 + 1'750'000}};
    // Each tick is 500000 / 24 us. So 24 ticks give 500 ms, and 12 more give 750 ms. Buffer b's
    // delta of 0 counts from a's last event, also 750 ms, and its 48 ticks add 1000 ms, giving
    // 1750 ms.
    EXPECT_EQ(Played(), expected);
    EXPECT_EQ(done.Done(), (std::vector<uintptr_t>{1, 2}));
    EXPECT_TRUE(a.header.flags & kHdrDone);
    EXPECT_FALSE(a.header.flags & kHdrInQueue);
}

TEST_F(SoftStreamTest, StopHandsEveryQueuedBufferBackAndRewinds)
{
    tBuffer a, b;
    a.Event(24, 0x403C90).Event(24, 0x403D90);
    b.Event(24, 0x403E90);
    ASSERT_EQ(Queue(a.Header(1)), kNoError);
    ASSERT_EQ(Queue(b.Header(2)), kNoError);
    ASSERT_EQ(StreamRestart(stream), kNoError);
    // The events fall at 500 and 1000 ms, so at 600 ms only the first has played.
    Advance(600'000); // first event of a played
    ASSERT_EQ(Played().size(), 1u);

    // Stop hands the buffers back before it returns, on the caller's thread.
    ASSERT_EQ(StreamStop(stream), kNoError);
    EXPECT_EQ(done.Done(), (std::vector<uintptr_t>{1, 2}));
    // Done is set and the in-queue flag is cleared.
    EXPECT_EQ(a.header.flags & (kHdrDone | kHdrInQueue), kHdrDone);
    EXPECT_EQ(StreamStop(stream), kNoError); // nothing left to hand back
    EXPECT_EQ(done.Done().size(), 2u);
    Advance(5'000'000);
    EXPECT_EQ(Played().size(), 1u);

    // Played again from its start.
    ASSERT_EQ(StreamOut(stream, &a.header, sizeof a.header), kNoError);
    const int64_t t1 = clock->NowUs();
    ASSERT_EQ(StreamRestart(stream), kNoError);
    Advance(1'000'000);
    // The 1 earlier event plus both of a's events at 500 and 1000 ms after t1. Entry 1 at t1 + 500
    // ms shows playback began again at tick 0.
    ASSERT_EQ(Played().size(), 3u);
    EXPECT_EQ(Played()[1], std::make_pair(0x403C90u, t1 + 500'000));
}

TEST_F(SoftStreamTest, HeaderRulesFollowTheQueue)
{
    tBuffer a;
    a.Event(24, 0x403C90);
    tMidiHeader* h = a.Header(0);
    // StreamOut refuses a header that has not been prepared.
    EXPECT_EQ(StreamOut(stream, h, sizeof *h), kUnprepared);
    ASSERT_EQ(OutPrepareHeader(stream, h, sizeof *h), kNoError);
    EXPECT_TRUE(h->flags & kHdrPrepared);
    ASSERT_EQ(StreamOut(stream, h, sizeof *h), kNoError);
    // A header that is already queued can be neither queued again nor unprepared until a stop
    // returns it.
    EXPECT_EQ(StreamOut(stream, h, sizeof *h), kStillPlaying);
    EXPECT_EQ(OutUnprepareHeader(stream, h, sizeof *h), kStillPlaying);
    ASSERT_EQ(StreamStop(stream), kNoError);
    EXPECT_EQ(OutUnprepareHeader(stream, h, sizeof *h), kNoError);
    EXPECT_FALSE(h->flags & kHdrPrepared);
    EXPECT_EQ(OutUnprepareHeader(stream, h, sizeof *h), kNoError); // unpreparing twice is harmless

    // A header size other than sizeof(tMidiHeader) is refused, as is a null header.
    EXPECT_EQ(OutPrepareHeader(stream, h, 16), kInvalidParam);
    EXPECT_EQ(OutPrepareHeader(stream, nullptr, sizeof *h), kInvalidParam);
    tMidiHeader empty;
    EXPECT_EQ(OutPrepareHeader(stream, &empty, sizeof empty), kInvalidParam);
    ASSERT_EQ(OutPrepareHeader(stream, h, sizeof *h), kNoError);
    h->bytesRecorded = h->bufferLength + 4; // claims more than the buffer holds
    EXPECT_EQ(StreamOut(stream, h, sizeof *h), kInvalidParam);
}

TEST_F(SoftStreamTest, MalformedBuffersNeverReadPastTheirEnd)
{
    // A long event claiming more parameters than the buffer holds, a short
    // event after a well-formed long one, a trailing partial event, and a
    // tempo event that changes the pace from where it stands.
    tBuffer longTooBig, longThenShort, partial, tempo;
    // The length in the low bits is far beyond the 12-byte buffer, so nothing in this buffer
    // plays.
    longTooBig.Event(0, kEventFlagLong | 0xFFFFFF);
    longThenShort.Event(0, kEventFlagLong | 5);
    longThenShort.words.insert(longThenShort.words.end(), {0x11111111, 0x22}); // 5 bytes, padded to 8
    longThenShort.Event(24, 0x403C90);
    partial.Event(24, 0x403D90);
    partial.words.push_back(24);
    // The top byte holds the tempo event type and the low 24 bits the new tempo in us a quarter.
    tempo.Event(0, kEventTempo << 24 | 250000).Event(24, 0x403E90);

    ASSERT_EQ(Queue(longTooBig.Header(1)), kNoError);
    ASSERT_EQ(Queue(longThenShort.Header(2)), kNoError);
    ASSERT_EQ(Queue(partial.Header(3)), kNoError);
    ASSERT_EQ(Queue(tempo.Header(4)), kNoError);
    const int64_t t0 = clock->NowUs();
    ASSERT_EQ(StreamRestart(stream), kNoError);
    Advance(3'000'000);
    // Only zero deltas come before the first short event, so its 24 ticks land at 500 ms. The
    // partial buffer's event adds 24 ticks, reaching 1000 ms, and its lone trailing word is
    // skipped. The tempo event then sets 250000 us a quarter, so 24 more ticks take 250 ms and
    // reach 1250 ms.
    const std::vector<std::pair<uint32_t, int64_t>> expected = {
        {0x403C90, t0 + 500'000}, {0x403D90, t0 + 1'000'000}, {0x403E90, t0 + 1'250'000}};
    EXPECT_EQ(Played(), expected);
    EXPECT_EQ(done.Done(), (std::vector<uintptr_t>{1, 2, 3, 4}));
}

TEST_F(SoftStreamTest, ShortMessagesGoOutAtOnceEvenWhilePaused)
{
    // The stream was never restarted, yet both messages are recorded at the current clock time.
    ASSERT_EQ(OutShortMsg(stream, 0x7F3C90), kNoError);
    ASSERT_EQ(OutSetVolume(stream, 0x8000FFFF), kNoError);
    const auto m = recording->Messages();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], (tRecordedMessage{tRecordedMessage::tKind::ShortMessage, 0x7F3C90, clock->NowUs()}));
    EXPECT_EQ(m[1], (tRecordedMessage{tRecordedMessage::tKind::Volume, 0x8000FFFF, clock->NowUs()}));
}

TEST_F(SoftStreamTest, ClosedAndUnknownHandlesAreRefused)
{
    tBuffer a;
    a.Event(24, 0x403C90);
    ASSERT_EQ(Queue(a.Header(0)), kNoError);
    ASSERT_EQ(StreamRestart(stream), kNoError);
    const tStreamHandle closed = stream;
    ASSERT_EQ(StreamClose(stream), kNoError);
    // Set to 0 so TearDown does not close it again.
    stream = 0;
    // Closing a playing stream returns its queued buffer.
    EXPECT_EQ(done.Done().size(), 1u); // the queued buffer came back
    EXPECT_FALSE(a.header.flags & kHdrInQueue);

    // Each call on the closed handle, on 0, or on a handle that was never issued gives
    // kInvalidHandle.
    for (tStreamHandle h : {closed, tStreamHandle{0}, tStreamHandle{0xDEADBEEF}}) {
        tPropTempo t;
        EXPECT_EQ(OutShortMsg(h, 0x403C90), kInvalidHandle);
        EXPECT_EQ(OutSetVolume(h, 0), kInvalidHandle);
        EXPECT_EQ(StreamProperty(h, &t, kPropGet | kPropTempo), kInvalidHandle);
        EXPECT_EQ(StreamOut(h, &a.header, sizeof a.header), kInvalidHandle);
        EXPECT_EQ(StreamRestart(h), kInvalidHandle);
        EXPECT_EQ(StreamStop(h), kInvalidHandle);
        EXPECT_EQ(StreamClose(h), kInvalidHandle);
    }
    // A new stream gets a new handle.
    tStreamHandle again = 0;
    ASSERT_EQ(StreamOpen(&again, 0, &tDoneLog::Callback, 0), kNoError);
    // A closed handle is not handed out again.
    EXPECT_NE(again, closed);
    EXPECT_EQ(StreamClose(again), kNoError);
    // Only one device is installed, so id 1 is refused.
    EXPECT_EQ(StreamOpen(&again, 1, &tDoneLog::Callback, 0), kBadDeviceId);
}

// A sink that keeps time itself: notes when each queued event reaches it,
// with the time it is due, and each drop of what it was given early.
class tEarlySink : public iMidiSink {
public:
    // Holds the clock time at which an event reached the sink alongside the time it is due.
    struct tArrival {
        uint32_t message;
        int64_t arrivedUs;
        int64_t dueUs;
        bool operator==(const tArrival&) const = default;
    };
    tEarlySink(std::shared_ptr<iStreamClock> clock, int64_t leadUs)
        : clock_(std::move(clock)), leadUs_(leadUs)
    {
    }
    bool Send(uint32_t, int64_t) override { return true; }
    bool SetVolume(uint32_t, int64_t) override { return true; }
    // The arrival time is read from the same clock the stream plays on, so the test can compare it
    // with dueUs.
    bool SendAt(uint32_t message, int64_t dueUs) override
    {
        std::lock_guard<std::mutex> g(lock_);
        arrivals_.push_back({message, clock_->NowUs(), dueUs});
        return true;
    }
    // Tells the stream how far ahead of its due time to hand each event to this sink.
    int64_t LeadUs() const override { return leadUs_; }
    // Counts how many times the stream takes back events it had handed over early.
    void DropScheduled() override
    {
        std::lock_guard<std::mutex> g(lock_);
        ++drops_;
    }
    std::vector<tArrival> Arrivals()
    {
        std::lock_guard<std::mutex> g(lock_);
        return arrivals_;
    }
    int Drops()
    {
        std::lock_guard<std::mutex> g(lock_);
        return drops_;
    }

private:
    std::shared_ptr<iStreamClock> clock_;
    const int64_t leadUs_;
    std::mutex lock_;
    std::vector<tArrival> arrivals_;
    int drops_ = 0;
};

class tEarlyDevice : public iMidiDevice {
public:
    explicit tEarlyDevice(std::shared_ptr<tEarlySink> sink) : sink_(std::move(sink)) {}
    std::wstring Name() const override { return L"Early"; }
    // Every Open returns the same sink, so the test keeps its view of the arrivals.
    std::shared_ptr<iMidiSink> Open() override { return sink_; }

private:
    std::shared_ptr<tEarlySink> sink_;
};

TEST(SoftStreamAhead, ASinkThatKeepsTimeGetsEachEventItsLeadEarlyWithItsTime)
{
    auto clock = std::make_shared<tVirtualStreamClock>();
    constexpr int64_t kLead = 20'000;
    auto sink = std::make_shared<tEarlySink>(clock, kLead);
    ScopedMidiDevices devices({std::make_shared<tEarlyDevice>(sink)}, clock);
    tDoneLog done;
    tStreamHandle stream = 0;
    ASSERT_EQ(StreamOpen(&stream, 0, &tDoneLog::Callback, reinterpret_cast<uintptr_t>(&done)), kNoError);
    tBuffer a;
    a.Event(24, 0x403C90).Event(24, 0x403D90).Event(24, 0x403E90).Event(24, 0x403F90);
    ASSERT_EQ(OutPrepareHeader(stream, a.Header(1), sizeof a.header), kNoError);
    ASSERT_EQ(StreamOut(stream, &a.header, sizeof a.header), kNoError);
    const int64_t t0 = clock->NowUs();
    ASSERT_EQ(StreamRestart(stream), kNoError);

    // At 500 ms a beat the second event is handed over 20 ms before 1 s,
    // and the third not yet.
    ASSERT_TRUE(clock->AdvanceTo(t0 + 990'000));
    using A = tEarlySink::tArrival;
    // Events due at 500 and 1000 ms arrive kLead early, at 480 and 980 ms. The third is due at
    // 1500 ms and would arrive at 1480 ms, which is past 990 ms.
    EXPECT_EQ(sink->Arrivals(), (std::vector<A>{{0x403C90, t0 + 480'000, t0 + 500'000},
                                                {0x403D90, t0 + 980'000, t0 + 1'000'000}}));

    // A tempo change while the stream stands 0.48 ticks before the beat it
    // handed over early counts from that beat, which keeps its time: the
    // next beat is one beat of 250 ms after it, not 24.48 ticks of 250 ms
    // after now (10 ms early), and keeps its lead.
    tPropTempo faster;
    faster.tempo = 250'000;
    ASSERT_EQ(StreamProperty(stream, &faster, kPropSet | kPropTempo), kNoError);
    ASSERT_TRUE(clock->AdvanceTo(t0 + 1'240'000));
    ASSERT_EQ(sink->Arrivals().size(), 3u);
    // The beat at 1000 ms plus 250 ms gives 1250 ms, and it arrives 20 ms early at 1230 ms.
    EXPECT_EQ(sink->Arrivals()[2], (A{0x403E90, t0 + 1'230'000, t0 + 1'250'000}));

    // A stop takes back what the sink got early, once; a stopped stream has nothing to take back.
    ASSERT_TRUE(clock->AdvanceTo(t0 + 1'485'000));
    // The fourth event is due at 1500 ms and arrived at 1480 ms, before its due time, so the stop
    // has something to take back.
    ASSERT_EQ(sink->Arrivals().size(), 4u);
    ASSERT_EQ(StreamStop(stream), kNoError);
    EXPECT_EQ(sink->Drops(), 1);
    ASSERT_EQ(StreamStop(stream), kNoError);
    EXPECT_EQ(sink->Drops(), 1);
    ASSERT_EQ(StreamClose(stream), kNoError);
}

TEST(SoftStreamRealTime, PlaysOnTheSteadyClock)
{
    auto recording = std::make_shared<tMidiRecording>();
    ScopedMidiDevices devices({std::make_shared<tRecordingMidiDevice>(recording)});
    tDoneLog done;
    tStreamHandle stream = 0;
    ASSERT_EQ(StreamOpen(&stream, 0, &tDoneLog::Callback, reinterpret_cast<uintptr_t>(&done)), kNoError);
    tPropTempo fast;
    // 24000 us a quarter over 24 ticks is 1000 us a tick.
    fast.tempo = 24'000; // 1 ms a tick
    ASSERT_EQ(StreamProperty(stream, &fast, kPropSet | kPropTempo), kNoError);
    tBuffer a;
    // A delta of 5 ticks is 5 ms between events.
    a.Event(5, 0x403C90).Event(5, 0x403D90).Event(5, 0x403E90);
    ASSERT_EQ(OutPrepareHeader(stream, a.Header(7), sizeof a.header), kNoError);
    ASSERT_EQ(StreamOut(stream, &a.header, sizeof a.header), kNoError);
    ASSERT_EQ(StreamRestart(stream), kNoError);
    ASSERT_TRUE(recording->WaitForSize(3, 10'000));
    const auto m = recording->Messages();
    EXPECT_EQ(m[1].timeUs - m[0].timeUs, 5'000); // scheduled times, whatever the wake-up latency
    EXPECT_EQ(m[2].timeUs - m[1].timeUs, 5'000);
    ASSERT_EQ(StreamClose(stream), kNoError);
    // The only buffer, with user value 7, came back exactly once.
    EXPECT_EQ(done.Done(), std::vector<uintptr_t>{7});
}

} // namespace
