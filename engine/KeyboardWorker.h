#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "engine/KeyboardEngine.h"
#include "sys/LockedFlag.h"
#include "sys/WakeSignal.h"

// The connect requests of the block, numbered, so that a requester need not
// wait for an attempt that may last seconds: it posts a request, goes on, and
// asks later whether that request has been served and how. A newer request
// or a cancel takes over from an older one.
class tConnectRequests {
public:
    struct tOutcome {
        bool connected = false;
        bool cancelled = false; // given up for a cancel or a newer request: nothing to report
        tOpenFailure openFailure = tOpenFailure::None;
    };

    // Any thread: a request for name; its number, never 0.
    uint64_t Post(const std::wstring& name);
    // Any thread: no request posted so far is wanted any more. One not yet
    // taken is never tried; one under way fails once the engine's attempt
    // is abandoned as well.
    void Cancel();
    // Worker: the newest request not yet taken; false when there is none.
    bool Take(uint64_t& number, std::wstring& name);
    // Any thread: neither cancelled nor overtaken by a newer request.
    bool IsWanted(uint64_t number) const;
    // Worker: request number is over; older ones not taken are over with it.
    void Serve(uint64_t number, const tOutcome& outcome);
    // Any thread: true once request number is over, with its outcome (an
    // overtaken request reads cancelled).
    bool IsServed(uint64_t number, tOutcome* outcome = nullptr) const;
    // A request posted and not yet served.
    bool IsPending() const;
    // Forgets every request (before a worker starts).
    void Clear();

private:
    mutable std::mutex lock_;
    std::wstring name_;
    uint64_t posted_ = 0;
    uint64_t taken_ = 0;
    uint64_t served_ = 0;
    uint64_t cancelledUpTo_ = 0;
    tOutcome outcome_;
};

// The block the user-interface thread shares with the worker thread: the
// request flags, the requested board name and the engine the worker drives.
// The worker sleeps on `wake` between passes: the connection's receive thread
// notifies it once a sample of the board, a request for every request. It comes
// before the engine, whose receive thread notifies it until the end.
struct CKeyboardWorker {
    CKeyboardWorker() { engine.SetReadingsSignal(&wake); }
    // Tests hand in transports of their own.
    explicit CKeyboardWorker(tTransportFactory transports) : engine(std::move(transports))
    {
        engine.SetReadingsSignal(&wake);
    }
    CKeyboardWorker(const CKeyboardWorker&) = delete;
    CKeyboardWorker& operator=(const CKeyboardWorker&) = delete;

    CLockedFlag stopRequest;
    CLockedFlag disconnectRequest;
    tConnectRequests connects;
    sys::WakeSignal wake;
    CKeyboardEngine engine;
};

// Exit code of the worker routine.
constexpr uint32_t kWorkerExitCode = 10;
// Exit code given to a worker that had to be terminated (Windows).
constexpr uint32_t kWorkerTerminatedExitCode = 222;
// How long shut-down waits for the worker, from the disconnect request to
// the thread's end.
constexpr uint32_t kWorkerStopTimeoutMs = 5000;
// Pause before the next pass while the smoothed slider catches up with a
// sample that did not change again.
constexpr uint32_t kWorkerPassMs = 5;
// Longest pause when nothing is due: the receive thread and the requests
// wake the worker themselves, so this only bounds a wait that nothing ends.
constexpr uint32_t kWorkerIdlePassMs = 60 * 1000;

// The worker thread runs real-time where the system grants it (the worker of
// midi/RealtimeThread.h, asked for as it starts, without waiting on RTKit).
// While a board plays, a pass is CKeyboardEngine::Poll alone: the engine's
// lock, the records through the tCaps lock, the MIDI port's short messages
// (the sink's Send), the key notifications (iKeyNotifyTarget::Post only
// queues), and the wait on `wake`; it opens no file. Connection attempts and
// looks for a lost board also run here and do open devices and list folders,
// but then no board plays. Every loop waits on `wake` or a device; nothing
// spins, so a stuck device never starves the machine. The window takes the
// engine's locks too, but only for short steps without I/O, and those locks
// lend their holder the worker's priority (tInheritingMutex).
//
// The worker thread's routine: a pass (poll, then the disconnect request, the
// newest connect request, then a look for a lost board) when the receive thread reports a
// changed sample, when a request arrives, and on its own only while a board
// is lost (when its next look is due) or the slider is settling, until the
// stop flag reads set at the top of a pass. A null block returns at once.
uint32_t KeyboardThreadProc(CKeyboardWorker* worker);

// The worker thread as the programs start and stop it.
class CKeyboardWorkerThread {
public:
    enum class tStopResult {
        NotRunning,
        Ended,     // ended within the limit and joined
        Abandoned, // still running after the limit: terminated (Windows) or detached (POSIX)
    };

    CKeyboardWorkerThread();
    // Stops a thread still running, as Stop does.
    ~CKeyboardWorkerThread();
    CKeyboardWorkerThread(const CKeyboardWorkerThread&) = delete;
    CKeyboardWorkerThread& operator=(const CKeyboardWorkerThread&) = delete;

    // False when no thread could be started; no request may then be made,
    // since nothing would ever serve it.
    bool Start(CKeyboardWorker& worker);
    bool IsRunning() const;

    // Hands the worker a connect request and waits until it has been served;
    // true when the engine is then connected.
    bool RequestConnect(const std::wstring& name);
    // Hands the worker a connect request and returns at once, for a caller
    // that must not wait (the window): the request's number, 0 when no
    // worker runs. A request under way, or a look for a lost board, gives
    // way to it.
    uint64_t PostConnect(const std::wstring& name);
    // True once the request of that number is over, with its outcome.
    bool ConnectServed(uint64_t number, tConnectRequests::tOutcome* outcome = nullptr) const;
    // Gives up the connect requests posted so far: one under way fails at
    // its next wait, and the worker is woken to say so at once.
    void CancelConnect();
    // Gives up the connect requests posted so far, then disconnects and
    // waits until that has been served.
    void RequestDisconnect();

    // The shut-down of both programs: ask for a disconnect, set the stop flag
    // once it has been served, and wait for the thread to end, all within
    // timeoutMs of the call, so that a worker stuck inside the disconnect
    // holds shut-down up no longer than one stuck afterwards. A worker that
    // does not end in time cannot be ended safely from outside on POSIX: it
    // is left to run detached and shut-down goes on; on Windows it is
    // terminated with exit code 222. Either way the block must then stay
    // alive until the process ends, and nothing may wait for the engine's
    // lock any more, which the stuck worker may hold.
    tStopResult Stop(uint32_t timeoutMs = kWorkerStopTimeoutMs);

    // The routine's exit code once it has ended (kWorkerTerminatedExitCode
    // when terminated); 0 before.
    uint32_t ExitCode() const;

private:
    // Sets the request, wakes the worker and waits until it has served it.
    void Hand(CLockedFlag& request);

    struct tImpl;
    CKeyboardWorker* worker_ = nullptr;
    std::unique_ptr<tImpl> impl_;
};
