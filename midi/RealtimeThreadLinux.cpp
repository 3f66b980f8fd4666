#include "midi/RealtimeState.h"
#include "midi/RealtimeThread.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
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

// What the thread ran at before RequestThreadRealtime set SCHED_FIFO, for
// LeaveThreadRealtime: a routine run on a caller's thread (a test's) leaves
// it as it found it.
struct tSavedPolicy {
    bool saved = false;
    int policy = SCHED_OTHER;
    sched_param param{};
};
thread_local tSavedPolicy savedPolicy;

// Set once the system bus or RTKit on it was not there: a thread started
// later does not ask again.
std::atomic<bool> rtkitMissing{false};

// The priority asked for, within RLIMIT_RTPRIO where that limits it; root
// (CAP_SYS_NICE) and a limit of 0 keep it as it is.
int Bounded(int priority)
{
    priority = std::max(priority, sched_get_priority_min(SCHED_FIFO));
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0 &&
        static_cast<rlim_t>(priority) > limit.rlim_cur)
        priority = static_cast<int>(limit.rlim_cur);
    return priority;
}

// A child process started from the thread does not inherit it, as with RTKit.
bool SetFifo(int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0 ||
           pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// Thread tid's policy as the kernel has it: its SCHED_FIFO priority,
// 0 when it runs at normal priority.
int FifoPriorityOf(pid_t tid)
{
    sched_param param{};
    if ((sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK) != SCHED_FIFO || sched_getparam(tid, &param) != 0)
        return 0;
    return param.sched_priority;
}

// Asks RTKit for thread tid of this process; any thread may ask for another.
bool AskRtkit(pid_t tid, int priority)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        rtkitMissing = true;
        return false;
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    bool granted = false;
    int32_t most = 0;
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C99 compound literal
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
        error = sd_bus_error{};
        const auto wanted = static_cast<uint32_t>(std::min(priority, static_cast<int>(most)));
        granted = sd_bus_call_method(bus, kRtkit, kRtkitPath, kRtkit, "MakeThreadRealtime", &error, nullptr,
                                     "tu", static_cast<uint64_t>(tid), wanted) >= 0;
    } else {
        rtkitMissing = true;
    }
    sd_bus_error_free(&error);
    sd_bus_unref(bus);
    return granted;
}

} // namespace

bool MakeThreadRealtime(int priority)
{
    priority = Bounded(priority);
    // Root, or a user whose limits grant real-time priority, sets it directly.
    if (SetFifo(priority))
        return true;
    return AskRtkit(gettid(), priority);
}

bool RequestThreadRealtime(tRealtimeRole role)
{
    if (!realtime_state::Allowed()) {
        realtime_state::Begin(role, tRealtimeGrant::Off, 0);
        return false;
    }
    const int priority = Bounded(RealtimePriority(role));
    const pid_t tid = gettid();
    tSavedPolicy before;
    before.saved = pthread_getschedparam(pthread_self(), &before.policy, &before.param) == 0;
    if (SetFifo(priority)) {
        if (!savedPolicy.saved)
            savedPolicy = before;
        realtime_state::Begin(role, tRealtimeGrant::Fifo, FifoPriorityOf(tid));
        return true;
    }
    if (rtkitMissing.load()) {
        realtime_state::Begin(role, tRealtimeGrant::Refused, 0);
        return false;
    }
    const uint32_t request = realtime_state::Begin(role, tRealtimeGrant::Pending, 0);
    // RTKit takes the thread's id, so a helper can ask while this thread
    // reads on. A thread that ended before the answer is refused by RTKit
    // (its id no longer belongs to the process).
    try {
        std::thread([role, request, tid, priority] {
            const bool granted = AskRtkit(tid, priority);
            const int got = granted ? FifoPriorityOf(tid) : 0;
            realtime_state::Settle(role, request, granted ? tRealtimeGrant::Rtkit : tRealtimeGrant::Refused,
                                   got);
        }).detach();
    } catch (const std::system_error&) {
        realtime_state::Settle(role, request, tRealtimeGrant::Refused, 0);
    }
    return false;
}

void LeaveThreadRealtime()
{
    if (!savedPolicy.saved)
        return;
    pthread_setschedparam(pthread_self(), savedPolicy.policy, &savedPolicy.param);
    savedPolicy = tSavedPolicy{};
}

} // namespace midisys
