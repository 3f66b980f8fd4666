/*
 * Keeps, for each role, the latest thread's real-time state and a request counter under one lock.
 * Begin replaces the state, bumps the counter and returns it. Settle writes only while the counter
 * still equals the number it was given, so a late answer for an older thread is dropped.
 */
#include "midi/RealtimeThread.h"
#include "midi/RealtimeState.h"

#include <atomic>
#include <mutex>

namespace midisys {

namespace {

std::atomic<bool> allowed{true};

struct tRoleState {
    uint32_t request = 0;
    tRealtimeState state;
};

// Written once per thread start and once per RTKit answer, never on a
// thread's steady path.
std::mutex& StateLock()
{
    static std::mutex lock;
    return lock;
}

tRoleState& StateOf(tRealtimeRole role)
{
    static tRoleState states[kRealtimeRoleCount];
    const auto index = static_cast<size_t>(role);
    // A role outside the enum falls back to the first slot instead of indexing past the array.
    return states[index < kRealtimeRoleCount ? index : 0];
}

} // namespace

int RealtimePriority(tRealtimeRole role)
{
    switch (role) {
    case tRealtimeRole::Audio:
        return kAudioPriority;
    case tRealtimeRole::Reader:
        return kReaderPriority;
    case tRealtimeRole::Worker:
        return kWorkerPriority;
    }
    // Reached only for a value outside the enum.
    return kWorkerPriority;
}

void AllowThreadRealtime(bool allow)
{
    allowed = allow;
}

tRealtimeState RealtimeStateOf(tRealtimeRole role)
{
    std::lock_guard<std::mutex> g(StateLock());
    return StateOf(role).state;
}

namespace realtime_state {

bool Allowed()
{
    return allowed.load();
}

uint32_t Begin(tRealtimeRole role, tRealtimeGrant grant, int priority)
{
    std::lock_guard<std::mutex> g(StateLock());
    tRoleState& s = StateOf(role);
    s.state = {grant, priority};
    // The counter starts at 0, so the first request is numbered 1.
    return ++s.request;
}

void Settle(tRealtimeRole role, uint32_t request, tRealtimeGrant grant, int priority)
{
    std::lock_guard<std::mutex> g(StateLock());
    tRoleState& s = StateOf(role);
    if (s.request == request)
        s.state = {grant, priority};
}

} // namespace realtime_state

} // namespace midisys
