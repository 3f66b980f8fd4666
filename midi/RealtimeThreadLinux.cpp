#include "midi/RealtimeThread.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace midisys {

namespace {

constexpr const char* kRtkit = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";
// RTKit grants only to a process that caps its real-time CPU time, so that a
// runaway thread is stopped instead of the machine; 200 ms is its own limit.
constexpr rlim_t kRtTimeUs = 200000;
// An absent RTKit must not hold up the audio thread for long.
constexpr uint64_t kCallTimeoutUs = 300000;

bool SetFifo(int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

bool AskRtkit(int priority)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return false;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    bool granted = false;
    int32_t most = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_trivial(bus, kRtkit, kRtkitPath, kRtkit, "MaxRealtimePriority", &error, 'i',
                                    &most) >= 0 &&
        most > 0) {
        rlimit limit{};
        if (getrlimit(RLIMIT_RTTIME, &limit) == 0 &&
            (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRtTimeUs)) {
            limit.rlim_cur = limit.rlim_max = kRtTimeUs;
            setrlimit(RLIMIT_RTTIME, &limit);
        }
        sd_bus_error_free(&error);
        error = SD_BUS_ERROR_NULL;
        const auto tid = static_cast<uint64_t>(gettid());
        const auto wanted = static_cast<uint32_t>(std::min(priority, static_cast<int>(most)));
        granted = sd_bus_call_method(bus, kRtkit, kRtkitPath, kRtkit, "MakeThreadRealtime", &error, nullptr,
                                     "tu", tid, wanted) >= 0;
    }
    sd_bus_error_free(&error);
    sd_bus_unref(bus);
    return granted;
}

} // namespace

bool MakeThreadRealtime(int priority)
{
    priority = std::max(priority, sched_get_priority_min(SCHED_FIFO));
    rlimit limit{};
    const bool limited = getrlimit(RLIMIT_RTPRIO, &limit) == 0;
    // Root, or a user whose limits grant real-time priority, sets it directly.
    if (limited && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0 &&
        static_cast<rlim_t>(priority) > limit.rlim_cur)
        priority = static_cast<int>(limit.rlim_cur);
    if (SetFifo(priority))
        return true;
    return AskRtkit(priority);
}

} // namespace midisys
