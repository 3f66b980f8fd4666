#pragma once

// A recording output slow to open, as a device behind a sound server's open
// limit or a SoundFont to load is: while held, its Open waits until the test
// lets it go (at most kLongestHoldMs, so that a broken test fails instead of
// hanging). It tells when an open has begun, and whether the sink it made
// last is still in use.

#include "midi/MidiSinks.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace test_support {

class tGatedMidiDevice : public midisys::tRecordingMidiDevice {
public:
    static constexpr int kLongestHoldMs = 10000;

    using midisys::tRecordingMidiDevice::tRecordingMidiDevice;

    std::shared_ptr<midisys::iMidiSink> Open() override
    {
        {
            std::unique_lock<std::mutex> lock(gate_);
            ++begun_;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::milliseconds(kLongestHoldMs), [&] { return !held_; });
        }
        auto sink = midisys::tRecordingMidiDevice::Open();
        std::lock_guard<std::mutex> g(gate_);
        last_ = sink;
        return sink;
    }

    void Hold()
    {
        std::lock_guard<std::mutex> g(gate_);
        held_ = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(gate_);
        held_ = false;
        changed_.notify_all();
    }
    // Waits until `count` opens have begun; false when they have not within timeoutMs.
    bool WaitBegun(int count, int timeoutMs = 5000)
    {
        std::unique_lock<std::mutex> lock(gate_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return begun_ >= count; });
    }
    int Begun() const
    {
        std::lock_guard<std::mutex> g(gate_);
        return begun_;
    }
    // The last sink opened is still held by a stream.
    bool LastSinkInUse() const
    {
        std::lock_guard<std::mutex> g(gate_);
        return !last_.expired();
    }

private:
    mutable std::mutex gate_;
    std::condition_variable changed_;
    bool held_ = false;
    int begun_ = 0;
    std::weak_ptr<midisys::iMidiSink> last_;
};

} // namespace test_support
