#pragma once

#include <cstdint>
#include <memory>

// A process-wide listener for everything that reaches a MIDI output, for
// tools that show what is played (melodeck-cli play --print) and for
// measurements. The observer is called on whichever thread made the event
// reach the output (a sender, or a stream's player thread), after it did;
// it must be thread-safe, return quickly, and never call into the MIDI
// system layer.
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

// Replaces the observer; nullptr removes it. Calls already under way may
// still reach the old one: it stays alive until they are done.
void SetEventObserver(std::shared_ptr<iMidiEventObserver> observer);
std::shared_ptr<iMidiEventObserver> EventObserver();

} // namespace midisys
