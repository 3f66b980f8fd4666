#include "midi/PlayerThread.h"
#include "midi/RealtimeThread.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace midisys::player {

namespace {

// The player hands the clicks to the synth and plays them on the MIDI
// ports at their time: as late-sensitive as the audio thread, and so at its
// priority, below the sound server's (see RealtimeThread.h).
constexpr int kWantedPriority = kAudioPriority;

} // namespace

void PrepareThread()
{
    // 1 ns: wake-ups come when asked, not up to the default 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    // Without the right to it the thread plays at normal priority, as before.
    MakeThreadRealtime(kWantedPriority);
}

void SleepUntil(int64_t deadlineUs)
{
    timespec at{};
    at.tv_sec = static_cast<time_t>(deadlineUs / 1000000);
    at.tv_nsec = static_cast<long>(deadlineUs % 1000000) * 1000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

int64_t NowUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace midisys::player
