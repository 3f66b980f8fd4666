#pragma once

#include "midi/StreamClock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The embedded synth's clock. Its frames are the time of the stream that
// feeds it: frame f plays at stream time base + f / rate, exactly, so a beat
// of the metronome is its number of frames whatever the system clock says,
// and the clicks lie on an even grid at the sink and in a recording. How the
// stream's time runs against the system clock (a card's crystal is off by
// some hundred ppm; the server's timing reports jitter) is followed apart
// from that, in the offset that the player's clock adds: the player hands
// events over on time, and nothing that is already placed moves.
namespace midisys {

class tSynthClock {
public:
    explicit tSynthClock(double rate) : rate_(rate) {}

    double Rate() const { return rate_; }

    // The frame that plays at stream time `streamUs`, and back.
    int64_t FrameOf(int64_t streamUs) const;
    int64_t TimeOfFrame(int64_t frame) const;

    // Frame 0 plays at stream time originUs (for a synth that renders only
    // when asked; the output's first report sets it otherwise).
    void SetOrigin(int64_t originUs);

    // The output says that `frame`, the next it takes, plays at `playsAtUs`
    // on the system clock. `restart`: the output (re)starts, and what was
    // measured before no longer holds. Answers how many frames to skip so
    // that `frame` plays when its own time says: a stream that starts again
    // after a pause continues the timeline there, it does not shift it.
    // `canWait`: an output that can hold back (the stand-in) is told with a
    // negative answer how many frames early it is, where one that cannot
    // moves the player's clock instead.
    int64_t Heard(int64_t frame, int64_t playsAtUs, bool restart, bool canWait = false);

    // System time minus stream time, as followed so far.
    int64_t OffsetUs() const { return offset_.load(std::memory_order_relaxed); }

    // The player's clock: `base` (the system's, or a test's virtual clock)
    // less the offset, with timers that wait for stream time.
    static std::shared_ptr<iStreamClock> Over(std::shared_ptr<const tSynthClock> clock,
                                              std::shared_ptr<iStreamClock> base);

private:
    const double rate_;
    mutable std::mutex lock_;
    bool anchored_ = false;
    double baseUs_ = 0;       // stream time of frame 0
    int64_t driftSince_ = -1; // frame from which the measured offset parted, or -1
    bool slewing_ = false;
    int64_t lastFrame_ = 0; // of the last report
    double followed_ = 0;   // offset_, exactly
    std::atomic<int64_t> offset_{0};
};

} // namespace midisys
