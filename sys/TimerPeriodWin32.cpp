#include "sys/Clock.h"

#include <windows.h>
#include <mmsystem.h>

namespace sys {
namespace {
UINT raisedPeriod = 0;
}

// Fine-grained timer so the worker's 5 ms sleep and the stream timing hold.
bool BeginTimerPeriod()
{
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof(caps)) != TIMERR_NOERROR)
        return false;
    if (timeBeginPeriod(caps.wPeriodMin) != TIMERR_NOERROR)
        return false;
    raisedPeriod = caps.wPeriodMin;
    return true;
}

void EndTimerPeriod()
{
    if (raisedPeriod != 0) {
        timeEndPeriod(raisedPeriod);
        raisedPeriod = 0;
    }
}

}  // namespace sys
