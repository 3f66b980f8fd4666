#pragma once

#include <cstdint>

// What a thread that plays on time asks of the platform: the software
// stream's player and the stand-in for a sound card. One translation unit per
// platform.
namespace midisys::player {

// For the calling thread: the smallest timer slack, and real-time priority
// where the system grants it (within RLIMIT_RTPRIO on Linux); without it the
// thread simply runs as before.
void PrepareThread();

// Sleeps until the steady clock (the monotonic clock) reads deadlineUs, as an
// absolute deadline, so a late wake-up is not carried into the next one.
void SleepUntil(int64_t deadlineUs);

// The steady clock's microseconds, the time base of both.
int64_t NowUs();

} // namespace midisys::player
