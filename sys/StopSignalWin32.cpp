/*
 * Backs StopSignal with a manual-reset event that starts unsignalled, so once set it stays
 * signalled for every waiter until Reset. Pause waits on it for each time-out slice, or sleeps the
 * slice when no event could be made.
 */
#include "sys/StopSignal.h"

#include "sys/Clock.h"

#include <windows.h>

namespace sys {

StopSignal::StopSignal()
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    native_ = event ? reinterpret_cast<intptr_t>(event) : -1;
}

StopSignal::~StopSignal()
{
    if (native_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void StopSignal::Raise()
{
    raised_.store(true);
    if (native_ != -1)
        SetEvent(reinterpret_cast<HANDLE>(native_));
}

void StopSignal::Reset()
{
    raised_.store(false);
    if (native_ != -1)
        ResetEvent(reinterpret_cast<HANDLE>(native_));
}

bool StopSignal::Pause(uint32_t ms)
{
    return WaitFor(ms, [this](uint32_t timeoutMs) {
        // A zero slice only checks the flag.
        if (IsRaised() || timeoutMs == 0)
            return IsRaised();
        if (native_ != -1)
            WaitForSingleObject(reinterpret_cast<HANDLE>(native_), timeoutMs);
        else
            ::Sleep(timeoutMs);
        return IsRaised();
    });
}

} // namespace sys
