#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;

// The embedded synth's rendering: two FluidSynth instances joined, one for
// what is sent now and one, dry, for the stream's queued events (the
// metronome's clicks), which are placed on their exact frames: its 64-frame
// blocks are lined up with each event by a few frames of silence before it.
//
// Send, SendAt, DropScheduled and SetGain may come from any thread; Render,
// Skip and Silent from the one thread that renders at a time.
namespace midisys {

class tSynthClock;

class tSynthRenderer {
public:
    struct tSetup {
        double sampleRate = 48000;
        double gain = 0.5;
        int periodFrames = 128;
        int periods = 2;
    };

    explicit tSynthRenderer(std::shared_ptr<const tSynthClock> clock);
    ~tSynthRenderer();
    tSynthRenderer(const tSynthRenderer&) = delete;
    tSynthRenderer& operator=(const tSynthRenderer&) = delete;

    // Loads `font` into both synths; false with FluidSynth's words in `why`.
    bool Load(const tSetup& setup, const std::string& font, std::string& why);
    bool Loaded() const { return live_ != nullptr && timed_ != nullptr; }
    // The synth of what is sent now, and its settings: FluidSynth's own
    // audio drivers are made from them.
    fluid_synth_t* Live() const { return live_; }
    fluid_settings_t* LiveSettings() const { return liveSettings_; }

    // True for a message that makes a sound: a stream woken only for these
    // stays asleep through the controller messages of a start.
    static bool Sounds(uint32_t message);
    void Send(uint32_t message);
    void SendAt(uint32_t message, int64_t dueUs);
    void DropScheduled();
    void SetGain(float gain);

    // The next `frames` frames, from Position() on.
    void Render(int frames, float* left, float* right);
    // Frames that never play (the output was away or slipped): the timeline
    // moves on, what was due in them goes with them, nothing after them moves.
    // `render`: the synths go through the time (a slip in the middle of
    // notes); else what was sent now starts after it (a stream that starts
    // again after a pause).
    void Skip(int64_t frames, bool render);
    int64_t Position() const { return position_; }
    // Nothing sounds, nothing is scheduled, and the last Render was silence.
    bool Silent();

private:
    struct tScheduled {
        int64_t dueUs;
        uint32_t message;
    };
    struct tPlaced {
        int64_t frame;
        uint32_t message;
    };
    void TakeDueEvents(int64_t beforeFrame);
    void RenderTimedTrack(int64_t endFrame);

    std::shared_ptr<const tSynthClock> clock_;
    fluid_settings_t* liveSettings_ = nullptr;
    fluid_settings_t* timedSettings_ = nullptr;
    fluid_synth_t* live_ = nullptr;  // messages sent now
    fluid_synth_t* timed_ = nullptr; // the stream's queued events

    std::mutex eventsLock_;
    std::vector<tScheduled> scheduled_; // in the order sent
    std::atomic<uint64_t> drops_{0};

    // On the rendering thread.
    int64_t position_ = 0;                      // frame the next Render starts at
    int64_t trackEnd_ = 0;                      // frame after the timed track made so far
    std::vector<float> trackLeft_, trackRight_; // the timed track from position_ to trackEnd_
    std::vector<tPlaced> placed_;               // taken from scheduled_, not yet applied
    std::vector<float> scratch_;
    uint64_t dropsSeen_ = 0;
    float lastPeak_ = 0.0f;
};

} // namespace midisys
