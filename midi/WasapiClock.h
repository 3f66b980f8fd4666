#pragma once

#include <cstdint>

// When the frames that the WASAPI stream (ServerStreamWasapi.cpp) writes will
// play, from what the engine's clock says; apart from the stream, and from
// Windows, so that it can be tested on any platform.
//
// The engine's clock (IAudioClock) gives the frame playing now and when it
// was read on the QPC clock, the base of the steady clock on Windows. From
// the first reading past frame 0 on, the frames play on without a break:
// later readings only tell when the engine ran dry and played silence of
// its own (we were late), which moves every frame after it; the frames meant
// for that time are then dropped (Missed), so that what follows keeps its
// time, as a card's would.
namespace midisys {

// What the engine said before a write.
struct tEngineReading {
    // Its clock gave a position past 0: `playedFrames` played at `atUs`.
    bool positioned = false;
    int64_t playedFrames = 0;
    int64_t atUs = 0;
    // Else, when running, the frames it holds ahead of what plays.
    bool running = false;
    int64_t paddingFrames = 0;
    // It held nothing when we woke: it ran dry, or was about to.
    bool drained = false;
};

struct tWriteTiming {
    int64_t playsAtUs = 0; // when the first frame written now plays
    bool restart = true;   // the times start anew (PlaysAt's `restart`)
    int64_t missedFrames = 0;
};

class tWasapiClock {
public:
    tWasapiClock(double rate, int64_t periodFrames) : rate_(rate), periodFrames_(periodFrames) {}

    // The engine starts from frame 0: nothing is known of its times.
    void Start()
    {
        written_ = 0;
        skipped_ = 0;
        known_ = false;
    }

    // Before each write, at `nowUs` on the steady clock.
    tWriteTiming Next(int64_t nowUs, const tEngineReading& engine)
    {
        tWriteTiming timing;
        timing.playsAtUs = nowUs;
        if (engine.positioned)
            timing.playsAtUs = engine.atUs + FramesToUs(written_ - engine.playedFrames);
        else if (engine.running)
            timing.playsAtUs = nowUs + FramesToUs(engine.paddingFrames);
        timing.restart = !known_;
        if (!engine.positioned)
            return timing;
        if (!known_) {
            startUs_ = timing.playsAtUs - FramesToUs(written_);
            known_ = true;
            return timing;
        }
        // Only where the engine ran dry: the two clocks' slow drift is not
        // a gap, and the source follows the frames, not the drift.
        const int64_t expected = startUs_ + FramesToUs(written_ + skipped_);
        const auto late = static_cast<int64_t>(static_cast<double>(timing.playsAtUs - expected) * rate_ / 1e6);
        if (engine.drained && late > periodFrames_ / 2) {
            timing.missedFrames = late;
            skipped_ += late;
        }
        return timing;
    }

    void Wrote(int64_t frames) { written_ += frames; }
    int64_t FramesToUs(int64_t frames) const
    {
        return static_cast<int64_t>(static_cast<double>(frames) * 1e6 / rate_);
    }

private:
    double rate_;
    int64_t periodFrames_;
    int64_t written_ = 0; // since Start
    int64_t skipped_ = 0; // dropped since Start
    int64_t startUs_ = 0; // when frame 0 played, by the first reading
    bool known_ = false;
};

} // namespace midisys
