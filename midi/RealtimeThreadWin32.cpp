#include "midi/RealtimeState.h"
#include "midi/RealtimeThread.h"

#include <windows.h>

#include <avrt.h>

// MMCSS: the thread joins the "Pro Audio" task, which the service schedules
// above the desktop and throttles itself, as Windows' own audio stack does.
// The call is local and quick, so it is made on the thread itself.
namespace midisys {

namespace {

thread_local HANDLE registration = nullptr;

// Our order within the task: the audio thread above the reader above the worker.
AVRT_PRIORITY LevelOf(int priority)
{
    if (priority >= kAudioPriority)
        return AVRT_PRIORITY_HIGH;
    if (priority >= kReaderPriority)
        return AVRT_PRIORITY_NORMAL;
    return AVRT_PRIORITY_LOW;
}

bool Join(int priority)
{
    if (!registration) {
        DWORD taskIndex = 0;
        registration = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
        if (!registration)
            return false;
    }
    AvSetMmThreadPriority(registration, LevelOf(priority));
    return true;
}

} // namespace

bool MakeThreadRealtime(int priority)
{
    return Join(priority);
}

bool RequestThreadRealtime(tRealtimeRole role)
{
    if (!realtime_state::Allowed()) {
        realtime_state::Begin(role, tRealtimeGrant::Off, 0);
        return false;
    }
    const int priority = RealtimePriority(role);
    if (!Join(priority)) {
        realtime_state::Begin(role, tRealtimeGrant::Refused, 0);
        return false;
    }
    realtime_state::Begin(role, tRealtimeGrant::Mmcss, static_cast<int>(LevelOf(priority)));
    return true;
}

void LeaveThreadRealtime()
{
    if (registration) {
        AvRevertMmThreadCharacteristics(registration);
        registration = nullptr;
    }
}

} // namespace midisys
