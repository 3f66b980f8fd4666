#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/KeyboardEngine.h"
#include "sys/LockedFlag.h"
#include "sys/WakeSignal.h"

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
    CLockedFlag connectRequest;
    CLockedString deviceName;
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

// The worker thread's routine: a pass (poll, then the disconnect and connect
// requests, then a look for a lost board) when the receive thread reports a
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
