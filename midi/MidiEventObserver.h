#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A process-wide listener for everything that reaches a MIDI output, for
// tools that show what is played (melodeck-cli play --print), recordings
// and measurements. The observer is called on whichever thread made the
// event reach the output (a sender, or a stream's player thread), after it
// did; it must be thread-safe, return quickly (never wait on a disk or a
// lock that one holds), and never call into the MIDI system layer.
namespace midisys {

class iMidiEventObserver {
public:
    virtual ~iMidiEventObserver() = default;
    // A short message sent at once (status, data 1, data 2 in bits 0-23).
    virtual void OnShortMessage(uint32_t message) = 0;
    // A short message a stream played from its queued buffers, due at dueUs
    // on the stream's clock (the monotonic clock's microseconds for real
    // devices). A sink that keeps time itself receives it, and this is
    // called, somewhat before that time.
    virtual void OnStreamEvent(uint32_t message, int64_t dueUs) = 0;
    // Device volume: left in the low word, right in the high word.
    virtual void OnVolume(uint32_t volume) = 0;
    // A stream's tempo property set, in microseconds per quarter note.
    virtual void OnTempo(uint32_t microsecondsPerQuarter) = 0;
};

// What is in force on the MIDI output as the messages sent at once left it:
// the device volume and, per channel, the program, the pitch bend and the
// controller values. A listener that comes late (a recording's own synth)
// starts from it. Unknown values are -1.
struct tOutputState {
    int64_t volume = -1;
    std::array<int16_t, 16> program;
    std::array<int32_t, 16> pitchBend;
    std::array<std::array<int16_t, 120>, 16> controllers;

    tOutputState();
    // Takes in one message that reached the output.
    void Apply(uint32_t message);
    // The channel messages that bring a fresh synth to this state: programs,
    // controllers, pitch bends.
    std::vector<uint32_t> Messages() const;
};

// The state the output is in now.
tOutputState OutputState();

// Replaces the observer; nullptr removes it. Calls already under way may
// still reach the old one: it stays alive until they are done. `start`, when
// given, is called with the output's state at the very moment the observer
// takes over, so that it misses nothing and nothing comes twice; it must
// return quickly.
void SetEventObserver(std::shared_ptr<iMidiEventObserver> observer,
                      const std::function<void(const tOutputState&)>& start = {});
// What the MIDI system layer calls: it keeps the output's state and passes
// everything on to the observer set (never nullptr).
std::shared_ptr<iMidiEventObserver> EventObserver();

} // namespace midisys
