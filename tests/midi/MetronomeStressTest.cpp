#include "midi/MidiOutput.h"
#include "midi/MidiSinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace midisys;

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// Start, stop, settings, tempo, sends and reopening from several threads
// while the stream plays on real time and the callback requeues: about a
// millisecond a beat, so a buffer comes back every dozen milliseconds, and
// the restarts are far enough apart for buffers to cycle between them.
// Nothing may deadlock, race (the tsan preset) or leave a stale buffer
// playing.
TEST(MetronomeStress, ConcurrentControlWhileTheStreamRequeues)
{
    auto recording = std::make_shared<tMidiRecording>();
    ScopedMidiDevices devices({std::make_shared<tRecordingMidiDevice>(recording)});
    CMidiOutput out;
    ASSERT_TRUE(out.Open(0));
    ASSERT_TRUE(out.SetMetronomeSettings(3, 76, 77, 64));
    ASSERT_TRUE(out.SetMetronomeTempo(60000));
    ASSERT_TRUE(out.StartMetronome());

    const auto end = steady::now() + milliseconds(600);
    std::atomic<int> reopenFailures{0};
    std::thread tempo([&] {
        auto nextRestart = steady::now() + milliseconds(25);
        for (int i = 0; steady::now() < end; ++i) {
            out.SetMetronomeTempo(static_cast<uint16_t>(50000 + (i % 5) * 3000));
            if (steady::now() >= nextRestart) {
                out.StopMetronome();
                out.StartMetronome();
                nextRestart += milliseconds(25);
            } else if (!out.IsMetronomePlaying()) {
                out.StartMetronome();
            }
            std::this_thread::sleep_for(microseconds(200));
        }
    });
    std::thread settings([&] {
        auto nextChange = steady::now() + milliseconds(35);
        for (int i = 0; steady::now() < end; ++i) {
            if (steady::now() >= nextChange) {
                out.SetMetronomeSettings(static_cast<uint32_t>(i % 4), 76, 77, 64);
                nextChange += milliseconds(35);
            }
            uint32_t ts;
            uint8_t d, u, v;
            out.GetMetronomeSettings(ts, d, u, v);
            out.SendNote(i % 2, 0, 60, 100);
            std::this_thread::sleep_for(microseconds(150));
        }
    });
    std::thread reopen([&] {
        while (steady::now() < end) {
            std::this_thread::sleep_for(milliseconds(150));
            if (!out.Open(0))
                ++reopenFailures;
            out.StartMetronome();
        }
    });
    tempo.join();
    settings.join();
    reopen.join();
    EXPECT_EQ(reopenFailures.load(), 0);

    // Every click is a whole, well-formed event word.
    const auto played = recording->WithStatus(0x99);
    EXPECT_GT(played.size(), 36u);
    for (const auto& m : played) {
        EXPECT_TRUE(m.Data1() == 76 || m.Data1() == 77) << std::hex << m.value;
        EXPECT_EQ(m.Data2(), 64);
    }

    // Once stopped it stays silent.
    ASSERT_TRUE(out.StopMetronome());
    EXPECT_FALSE(out.IsMetronomePlaying());
    const size_t stopped = recording->WithStatus(0x99).size();
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(recording->WithStatus(0x99).size(), stopped);

    // And a fresh start plays whole bars from a downbeat, through requeues.
    ASSERT_TRUE(out.SetMetronomeSettings(1, 50, 51, 64));
    ASSERT_TRUE(out.SetMetronomeTempo(60000)); // a reopened stream starts at its default tempo
    recording->Clear();
    ASSERT_TRUE(out.StartMetronome());
    ASSERT_TRUE(recording->WaitForSize(60, 10'000));
    ASSERT_TRUE(out.Close());
    const auto clicks = recording->WithStatus(0x99);
    ASSERT_GE(clicks.size(), 60u);
    for (size_t k = 0; k < clicks.size(); ++k)
        EXPECT_EQ(clicks[k].Data1(), k % 2 == 0 ? 50 : 51) << k;
}

} // namespace
