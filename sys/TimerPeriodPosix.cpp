#include "sys/Clock.h"

namespace sys {

// The POSIX schedulers already sleep with sub-millisecond precision; there is
// no system-wide timer period to raise.
bool BeginTimerPeriod() { return false; }
void EndTimerPeriod() {}

}  // namespace sys
