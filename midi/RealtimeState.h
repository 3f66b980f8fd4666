#pragma once

#include "midi/RealtimeThread.h"

#include <cstdint>

// What each role's latest thread was granted, kept for RealtimeStateOf; the
// platform files write it.
namespace midisys::realtime_state {

// False after AllowThreadRealtime(false): nothing is to be asked.
bool Allowed();
// A new thread of the role has asked: its state replaces the last thread's.
// The number tells later answers for it from answers for an older thread.
uint32_t Begin(tRealtimeRole role, tRealtimeGrant grant, int priority);
// An answer that came later (RTKit's): kept only while no newer thread of
// the role has asked since.
void Settle(tRealtimeRole role, uint32_t request, tRealtimeGrant grant, int priority);

} // namespace midisys::realtime_state
