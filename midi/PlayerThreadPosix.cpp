#include "midi/PlayerThread.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace midisys::player {

namespace {

// Above the desktop's ordinary threads, well below what audio servers and
// the kernel's own threads run at.
constexpr int kWantedPriority = 10;

} // namespace

void PrepareThread()
{
    // 1 ns: wake-ups come when asked, not up to the default 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    int priority = kWantedPriority;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0 &&
        static_cast<rlim_t>(priority) > limit.rlim_cur)
        priority = static_cast<int>(limit.rlim_cur);
    priority = std::max(priority, sched_get_priority_min(SCHED_FIFO));
    sched_param param{};
    param.sched_priority = priority;
    // Refused without the right to it (EPERM): the thread plays at normal
    // priority, which is what it had.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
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
