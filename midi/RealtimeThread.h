#pragma once

// Real-time scheduling for a thread that must not be late: the audio thread
// and the stream's player.
namespace midisys {

// For the calling thread, as audio programs ask for it: SCHED_FIFO at
// `priority` (lowered to what RLIMIT_RTPRIO allows) where the process may set
// it itself, else through RTKit on the system bus, within RTKit's limits.
// True when granted; without it the thread simply runs as before.
bool MakeThreadRealtime(int priority);

} // namespace midisys
