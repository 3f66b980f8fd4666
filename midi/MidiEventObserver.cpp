/*
 * Keeps a running picture of what the MIDI output is in and passes every output event on to one
 * replaceable observer. A single tTracker, made on first use, is what the MIDI system layer calls.
 * Short messages update its tOutputState before they are forwarded, volume is stored, and stream
 * events and tempo are forwarded without touching the state. SetEventObserver swaps the observer
 * under the same lock that state changes take, and can hand the new observer that state at the
 * moment it takes over. tOutputState::Messages turns the state back into channel messages that
 * bring a fresh synth up to date.
 */
#include "midi/MidiEventObserver.h"

#include <mutex>

namespace midisys {

namespace {

constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kPitchBend = 0xE0;
// Controller 121 is past the 120 controllers a channel keeps, so Apply handles it as a case of its
// own.
constexpr uint8_t kResetAllControllers = 121;

// Keeps the output's state and passes every event on to the observer set.
// The state changes and the observer is read under one short lock, so an
// observer set with a start sees each message either in its start state or
// as an event, never both and never neither.
class tTracker : public iMidiEventObserver {
public:
    void OnShortMessage(uint32_t message) override
    {
        if (auto observer = Take(message))
            observer->OnShortMessage(message);
    }
    void OnStreamEvent(uint32_t message, int64_t dueUs) override
    {
        // The stream's queued events are the metronome's clicks: no state.
        if (auto observer = Current())
            observer->OnStreamEvent(message, dueUs);
    }
    void OnVolume(uint32_t volume) override
    {
        std::shared_ptr<iMidiEventObserver> observer;
        {
            // The volume is stored whole, left and right words together; the int64 field keeps -1
            // apart from any 32-bit value.
            std::lock_guard<std::mutex> g(lock_);
            state_.volume = volume;
            observer = observer_;
        }
        if (observer)
            observer->OnVolume(volume);
    }
    void OnTempo(uint32_t microsecondsPerQuarter) override
    {
        if (auto observer = Current())
            observer->OnTempo(microsecondsPerQuarter);
    }

    void Set(std::shared_ptr<iMidiEventObserver> observer,
             const std::function<void(const tOutputState&)>& start)
    {
        std::shared_ptr<iMidiEventObserver> old;
        {
            std::lock_guard<std::mutex> g(lock_);
            old = std::move(observer_);
            observer_ = std::move(observer);
            // Because start runs under the lock, no short message can change the state or reach
            // either observer between the snapshot and the swap.
            if (start)
                start(state_);
        }
        // The old one goes outside the lock: its end may take a while.
        old.reset();
    }
    tOutputState State()
    {
        std::lock_guard<std::mutex> g(lock_);
        return state_;
    }

private:
    std::shared_ptr<iMidiEventObserver> Take(uint32_t message)
    {
        std::lock_guard<std::mutex> g(lock_);
        state_.Apply(message);
        return observer_;
    }
    std::shared_ptr<iMidiEventObserver> Current()
    {
        std::lock_guard<std::mutex> g(lock_);
        return observer_;
    }

    std::mutex lock_;
    tOutputState state_;
    std::shared_ptr<iMidiEventObserver> observer_;
};

std::shared_ptr<tTracker> Tracker()
{
    // A function-local static is made once, thread-safely, on first call; every caller, including
    // EventObserver, gets this same instance.
    static const auto tracker = std::make_shared<tTracker>();
    return tracker;
}

} // namespace

tOutputState::tOutputState()
{
    // -1 marks a value never seen; Messages leaves those out.
    program.fill(-1);
    pitchBend.fill(-1);
    for (auto& channel : controllers)
        channel.fill(-1);
}

void tOutputState::Apply(uint32_t message)
{
    const uint8_t status = static_cast<uint8_t>(message);
    const uint8_t d1 = static_cast<uint8_t>(message >> 8);
    const uint8_t d2 = static_cast<uint8_t>(message >> 16);
    const size_t channel = status & 0x0F;
    // A data field above 0x7F is not a data byte, so the whole message is ignored; this check also
    // covers d2 for a program change, which carries one data byte.
    if (d1 > 0x7F || d2 > 0x7F)
        return;
    switch (status & 0xF0) {
    case kProgramChange:
        program[channel] = d1;
        break;
    case kPitchBend:
        // Two 7-bit bytes, LSB first: d1 0x00 and d2 0x40 give 0x2000 (8192), the centre.
        pitchBend[channel] = d1 | d2 << 7;
        break;
    case kControlChange:
        // Controllers 0 to 119 are stored. Of the channel mode messages from 120 up, only 121
        // acts: it forgets the channel's controllers and pitch bend, but not its program.
        if (d1 < controllers[channel].size()) {
            controllers[channel][d1] = d2;
        } else if (d1 == kResetAllControllers) {
            controllers[channel].fill(-1);
            pitchBend[channel] = -1;
        }
        break;
    default:
        break;
    }
}

std::vector<uint32_t> tOutputState::Messages() const
{
    std::vector<uint32_t> out;
    // Per channel the order is program, then controllers in number order, then pitch bend. A
    // stored bend of 8192 goes out as d1 0, d2 64.
    for (uint32_t c = 0; c < 16; ++c) {
        if (program[c] >= 0)
            out.push_back(kProgramChange | c | static_cast<uint32_t>(program[c]) << 8);
        for (uint32_t n = 0; n < controllers[c].size(); ++n)
            if (controllers[c][n] >= 0)
                out.push_back(kControlChange | c | n << 8 | static_cast<uint32_t>(controllers[c][n]) << 16);
        if (pitchBend[c] >= 0)
            out.push_back(kPitchBend | c | static_cast<uint32_t>(pitchBend[c] & 0x7F) << 8 |
                          static_cast<uint32_t>(pitchBend[c] >> 7) << 16);
    }
    return out;
}

tOutputState OutputState()
{
    return Tracker()->State();
}

void SetEventObserver(std::shared_ptr<iMidiEventObserver> observer,
                      const std::function<void(const tOutputState&)>& start)
{
    Tracker()->Set(std::move(observer), start);
}

std::shared_ptr<iMidiEventObserver> EventObserver()
{
    return Tracker();
}

} // namespace midisys
