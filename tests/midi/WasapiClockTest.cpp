#include "midi/WasapiClock.h"

#include <gtest/gtest.h>

#include <vector>

// When the WASAPI stream's frames play, from what Windows' engine says
// before each write: one engine at 48 kHz with 10 ms periods, two periods
// queued, driven through a run of writes.

namespace {

using midisys::tEngineReading;
using midisys::tWasapiClock;
using midisys::tWriteTiming;

constexpr int64_t kPeriod = 480;

struct tStep {
    const char* what;
    int64_t nowUs;
    tEngineReading engine;
    int64_t wrote; // frames written after it
    int64_t playsAtUs;
    bool restart;
    int64_t missed;
};

tEngineReading At(int64_t played, int64_t atUs, bool drained = false)
{
    tEngineReading r;
    r.positioned = true;
    r.playedFrames = played;
    r.atUs = atUs;
    r.running = true;
    r.drained = drained;
    return r;
}

tEngineReading Padded(int64_t padding)
{
    tEngineReading r;
    r.running = true;
    r.paddingFrames = padding;
    return r;
}

void Drive(tWasapiClock& clock, const std::vector<tStep>& steps)
{
    for (const tStep& step : steps) {
        SCOPED_TRACE(step.what);
        const tWriteTiming timing = clock.Next(step.nowUs, step.engine);
        EXPECT_EQ(timing.playsAtUs, step.playsAtUs);
        EXPECT_EQ(timing.restart, step.restart);
        EXPECT_EQ(timing.missedFrames, step.missed);
        clock.Wrote(step.wrote);
    }
}

TEST(WasapiClock, FramesPlayOnFromTheFirstPositionAndADrySpellIsSkipped)
{
    tWasapiClock clock(48000, kPeriod);
    clock.Start();
    Drive(clock, {
                     // Written before the engine starts: it plays "now" for all we know.
                     {"before the start", 1000000, tEngineReading{}, 2 * kPeriod, 1000000, true, 0},
                     // Started, its clock still at 0: after what it holds.
                     {"clock not yet running", 1010000, Padded(kPeriod), kPeriod, 1020000, true, 0},
                     // The first position: 1440 frames written, 240 played at
                     // 1.015 s, so frame 1440 plays 25 ms later.
                     {"first position", 1016000, At(240, 1015000), kPeriod, 1040000, true, 0},
                     {"on time", 1026000, At(720, 1025000), kPeriod, 1050000, false, 0},
                     // The clocks drift 0.5 ms apart, the engine held frames:
                     // the frames play on.
                     {"drift", 1036000, At(1200, 1035500), kPeriod, 1060500, false, 0},
                     // Ran dry: frame 2880 was due at 1.07 s; the engine
                     // played 20 ms of silence of its own, its position stayed
                     // at what we wrote. The 960 frames meant for that time are
                     // dropped.
                     {"dry spell", 1090000, At(2880, 1090000, true), kPeriod, 1090000, false, 960},
                     {"after it, on time", 1096000, At(3120, 1095000), kPeriod, 1100000, false, 0},
                 });
}

// A tolerance that keeps a late wake-up of ours, less than half a period,
// from dropping frames the engine still plays.
TEST(WasapiClock, HalfAPeriodLateIsNoDrySpell)
{
    tWasapiClock clock(48000, kPeriod);
    clock.Start();
    Drive(clock, {
                     {"before the start", 990000, tEngineReading{}, 2 * kPeriod, 990000, true, 0},
                     {"first position", 1000000, At(480, 1000000), kPeriod, 1010000, true, 0},
                     {"4 ms late, drained", 1024000, At(1440, 1024000, true), kPeriod, 1024000, false, 0},
                     {"early, drained", 1028000, At(1920, 1028000, true), kPeriod, 1028000, false, 0},
                 });
}

TEST(WasapiClock, AStartBeginsAnew)
{
    tWasapiClock clock(48000, kPeriod);
    clock.Start();
    Drive(clock, {
                     {"before the start", 990000, tEngineReading{}, 2 * kPeriod, 990000, true, 0},
                     {"first position", 1000000, At(480, 1000000), kPeriod, 1010000, true, 0},
                     {"on time", 1010000, At(960, 1010000), kPeriod, 1020000, false, 0},
                 });
    // Stopped and started again: frame 0 once more, a later time, and no
    // dry spell taken from the pause.
    clock.Start();
    Drive(clock, {
                     {"before the start", 5000000, tEngineReading{}, 2 * kPeriod, 5000000, true, 0},
                     {"first position", 5012000, At(480, 5011000, true), kPeriod, 5021000, true, 0},
                     {"on time", 5022000, At(960, 5021000), kPeriod, 5031000, false, 0},
                 });
}

} // namespace
