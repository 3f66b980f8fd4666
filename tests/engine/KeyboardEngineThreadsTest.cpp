#include "engine/KeyboardEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"

namespace {

struct Notification {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

// What a window does with posted messages: queue them for its own thread,
// which handles them later and, while doing so, reads the engine.
class QueueingTarget : public iKeyNotifyTarget {
public:
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back({message, wParam, lParam});
        posted_.notify_one();
    }

    // Waits briefly for messages and hands back all that are queued.
    std::vector<Notification> Wait()
    {
        std::unique_lock<std::mutex> g(lock_);
        posted_.wait_for(g, std::chrono::milliseconds(1), [this] { return !queue_.empty(); });
        std::vector<Notification> out(queue_.begin(), queue_.end());
        queue_.clear();
        return out;
    }

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<Notification> queue_;
};

// The worker thread runs passes while the user-interface thread handles the
// notifications and reads and changes the engine. Nothing may deadlock, and
// every key's notifications must arrive in the order they were posted.
TEST(KeyboardEngineThreads, WorkerPassesAgainstTheUserInterface)
{
    auto recording = std::make_shared<midisys::tMidiRecording>();
    midisys::ScopedMidiDevices devices({std::make_shared<midisys::tRecordingMidiDevice>(recording)});
    QueueingTarget target;
    CKeyboardEngine engine;
    engine.SetNotifyWindow(&target);
    ASSERT_TRUE(engine.OpenMidiOutput(0));

    constexpr int kPasses = 2000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        std::vector<std::vector<int32_t>> states(32, std::vector<int32_t>{0});
        for (int pass = 0; pass < kPasses; ++pass) {
            // Key p is down on the passes where bit p % 4 of the pass number is set.
            for (int c = 0; c < 12; ++c)
                states[c] = {(pass >> (c % 4)) & 1};
            states[20 + pass % 6] = {1};
            engine.ApplyControlReadings(359, uint16_t(pass % 512));
            engine.ApplyChannelReadings(states);
            states[20 + pass % 6] = {0};
        }
        done = true;
    });

    std::map<uintptr_t, std::vector<intptr_t>> perKey;
    auto handle = [&](const std::vector<Notification>& batch) {
        for (const auto& n : batch) {
            ASSERT_EQ(n.message, kKeyStateMessage);
            perKey[n.wParam].push_back(n.lParam);
            // A window handler that reads the engine for what to draw.
            (void)engine.GetOctave();
        }
    };
    uint8_t volume = 0;
    while (!done) {
        handle(target.Wait());
        engine.SetOutputVolume(volume++ % 128);
        engine.SelectEffect(volume % 3, volume % 7 == 0);
        (void)engine.GetPresetIndex();
        (void)engine.GetEffectValue();
        engine.SetPresets(engine.GetPresets());
    }
    worker.join();
    handle(target.Wait());

    ASSERT_EQ(perKey.size(), 12u);
    for (const auto& [key, states] : perKey) {
        ASSERT_FALSE(states.empty());
        for (size_t i = 0; i < states.size(); ++i)
            ASSERT_EQ(states[i], i % 2 == 0 ? 1 : 0) << "key " << key << " notification " << i;
    }
    // One note message per notification, and every note on answered.
    size_t on = recording->WithStatus(0x90).size(), off = recording->WithStatus(0x80).size();
    size_t notified = 0;
    for (const auto& [key, states] : perKey)
        notified += states.size();
    EXPECT_EQ(on + off, notified);
    EXPECT_LE(off, on);
    EXPECT_GE(off + 12, on);
}

// The on-screen keyboard plays from the user-interface thread while the
// worker plays the board: each note is sent whole, on and off in pairs.
TEST(KeyboardEngineThreads, ScreenKeysAgainstTheWorker)
{
    auto recording = std::make_shared<midisys::tMidiRecording>();
    midisys::ScopedMidiDevices devices({std::make_shared<midisys::tRecordingMidiDevice>(recording)});
    QueueingTarget target;
    CKeyboardEngine engine;
    engine.SetNotifyWindow(&target);
    ASSERT_TRUE(engine.OpenMidiOutput(0));

    constexpr int kPasses = 2000;
    std::thread worker([&] {
        std::vector<std::vector<int32_t>> states(32, std::vector<int32_t>{0});
        for (int pass = 0; pass < kPasses; ++pass) {
            states[5] = {pass % 2}; // the board's C, on every other pass
            engine.ApplyChannelReadings(states);
        }
    });
    for (int i = 0; i < kPasses; ++i) {
        engine.PlayScreenKey(11, true); // B, which the board leaves alone
        engine.PlayScreenKey(11, false);
    }
    worker.join();

    auto count = [&](uint8_t status, int note) {
        size_t n = 0;
        for (const auto& m : recording->WithStatus(status))
            n += m.Data1() == note;
        return n;
    };
    EXPECT_EQ(count(0x90, 71), size_t(kPasses));
    EXPECT_EQ(count(0x80, 71), size_t(kPasses));
    EXPECT_EQ(count(0x90, 60), size_t(kPasses / 2));
    EXPECT_EQ(count(0x80, 60), size_t(kPasses / 2 - 1));
}

} // namespace
