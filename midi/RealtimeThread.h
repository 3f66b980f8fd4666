#pragma once

#include <cstdint>

// Real-time scheduling for the threads that must not be late.
//
// Who runs first when several are ready, highest first (SCHED_FIFO priority
// on Linux; on Windows all of ours join MMCSS's "Pro Audio" task, at the
// levels that follow the same order):
//   1. the sound server's graph: PipeWire's data threads run at 88 (its
//      clients' at 83), PulseAudio's at 5. A late cycle there is a click in
//      every program, so ours all stay beneath PulseAudio's 5;
//   2. our audio thread, kAudioPriority: a late buffer is a click;
//   3. our reader, the receive thread of a connection, kReaderPriority: it
//      only drains the line, decodes a frame and wakes the worker;
//   4. our worker, kWorkerPriority: the pass that turns the sample into MIDI.
// Everything else of ours, the window included, stays at normal priority.
//
// None of these threads may spin: every loop on them waits on its device,
// its stop signal or a wake-up, and a thread that the kernel's real-time
// throttling or RLIMIT_RTTIME (set for RTKit) would have to stop is a fault.
namespace midisys {

constexpr int kAudioPriority = 4;
constexpr int kReaderPriority = 3;
constexpr int kWorkerPriority = 2;

enum class tRealtimeRole : uint8_t { Audio, Reader, Worker };
constexpr int kRealtimeRoleCount = 3;

// The priority of a role, from the order above.
int RealtimePriority(tRealtimeRole role);

// For the calling thread, as audio programs ask for it: SCHED_FIFO at
// `priority` (lowered to what RLIMIT_RTPRIO allows) where the process may set
// it itself, else through RTKit on the system bus, within RTKit's limits.
// True when granted; without it the thread simply runs as before. Threads
// and processes it starts begin at normal priority (SCHED_RESET_ON_FORK). Asking
// RTKit may take up to 2 x 300 ms: threads that may not wait that long use
// RequestThreadRealtime.
bool MakeThreadRealtime(int priority);

// How the latest thread of a role was granted real time.
enum class tRealtimeGrant : uint8_t {
    None,    // nothing asked yet
    Off,     // not asked: AllowThreadRealtime(false)
    Pending, // RTKit asked on its behalf, no answer yet
    Refused, // runs at normal priority
    Fifo,    // SCHED_FIFO set by the process itself
    Rtkit,   // SCHED_FIFO set by RTKit
    Mmcss,   // joined MMCSS (Windows)
};
struct tRealtimeState {
    tRealtimeGrant grant = tRealtimeGrant::None;
    int priority = 0; // as the system reports it: SCHED_FIFO priority, or the MMCSS level
};

// For the calling thread, without waiting: where the process may set
// SCHED_FIFO itself (a system call, nothing more) it does so at once;
// otherwise RTKit is asked on a helper thread and the calling thread goes on
// at normal priority meanwhile, so neither a connection nor the first touch
// waits on the system bus. An RTKit found missing is not asked again. True
// when granted at once. Silent: a thread that gets nothing runs as before.
bool RequestThreadRealtime(tRealtimeRole role);

// False: RequestThreadRealtime asks for nothing and the threads started
// afterwards run at normal priority, as before; for benchmarks that compare
// both on one run. True by default.
void AllowThreadRealtime(bool allowed);

// The calling thread gives up what RequestThreadRealtime got: back to the
// policy it had before (Linux), out of MMCSS (Windows). Call it on the same
// thread, so that a routine run on a caller's thread leaves it as it was.
void LeaveThreadRealtime();

// What the latest thread of the role was granted: for the benchmarks and the
// tests, which cannot reach the thread itself.
tRealtimeState RealtimeStateOf(tRealtimeRole role);

// Asks at construction, gives back at destruction: one at the top of a
// thread's routine.
class tRealtimeThreadScope {
public:
    explicit tRealtimeThreadScope(tRealtimeRole role) { RequestThreadRealtime(role); }
    ~tRealtimeThreadScope() { LeaveThreadRealtime(); }
    tRealtimeThreadScope(const tRealtimeThreadScope&) = delete;
    tRealtimeThreadScope& operator=(const tRealtimeThreadScope&) = delete;
};

} // namespace midisys
