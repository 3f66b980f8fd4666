#include "engine/KeyboardWorker.h"

#include "engine/WorkerThreadHandle.h"
#include "midi/RealtimeThread.h"
#include "sys/Clock.h"

#include <atomic>

uint64_t tConnectRequests::Post(const std::wstring& name)
{
    std::lock_guard<std::mutex> g(lock_);
    name_ = name;
    return ++posted_;
}

void tConnectRequests::Cancel()
{
    std::lock_guard<std::mutex> g(lock_);
    cancelledUpTo_ = posted_;
}

bool tConnectRequests::Take(uint64_t& number, std::wstring& name)
{
    std::lock_guard<std::mutex> g(lock_);
    if (taken_ == posted_)
        return false;
    taken_ = number = posted_;
    name = name_;
    return true;
}

bool tConnectRequests::IsWanted(uint64_t number) const
{
    std::lock_guard<std::mutex> g(lock_);
    return number > cancelledUpTo_ && number == posted_;
}

void tConnectRequests::Serve(uint64_t number, const tOutcome& outcome)
{
    std::lock_guard<std::mutex> g(lock_);
    if (number <= served_)
        return;
    served_ = number;
    outcome_ = outcome;
}

bool tConnectRequests::IsServed(uint64_t number, tOutcome* outcome) const
{
    std::lock_guard<std::mutex> g(lock_);
    if (number > served_)
        return false;
    if (outcome) {
        *outcome = number == served_ ? outcome_ : tOutcome{};
        if (number != served_)
            outcome->cancelled = true;
    }
    return true;
}

bool tConnectRequests::IsPending() const
{
    std::lock_guard<std::mutex> g(lock_);
    return served_ < posted_;
}

void tConnectRequests::Clear()
{
    std::lock_guard<std::mutex> g(lock_);
    name_.clear();
    taken_ = served_ = cancelledUpTo_ = posted_;
    outcome_ = tOutcome{};
}

namespace {

// The newest connect request, unless it was given up before its turn.
void ServeConnect(CKeyboardWorker& worker)
{
    tConnectRequests& requests = worker.connects;
    uint64_t number = 0;
    std::wstring name;
    if (!requests.Take(number, name))
        return;
    tConnectRequests::tOutcome outcome;
    if (requests.IsWanted(number)) {
        tConnectReport report;
        outcome.connected =
            worker.engine.Connect(name, &report, [&requests, number] { return requests.IsWanted(number); });
        outcome.openFailure = report.openFailure;
    }
    outcome.cancelled = !outcome.connected && !requests.IsWanted(number);
    requests.Serve(number, outcome);
}

} // namespace

uint32_t KeyboardThreadProc(CKeyboardWorker* worker)
{
    if (!worker)
        return kWorkerExitCode;
    // The pass that turns a sample into MIDI; see midi/RealtimeThread.h for
    // its place beneath the audio thread and the reader.
    midisys::tRealtimeThreadScope realtime(midisys::tRealtimeRole::Worker);
    CKeyboardEngine& engine = worker->engine;
    while (!worker->stopRequest.Get()) {
        const bool settling = engine.Poll();
        if (worker->disconnectRequest.Get()) {
            engine.Disconnect();
            worker->disconnectRequest.Clear();
        }
        ServeConnect(*worker);
        engine.LookForLostBoard();
        const uint32_t untilLook = engine.MsUntilNextLook();
        uint32_t wait = settling ? kWorkerPassMs : kWorkerIdlePassMs;
        if (untilLook < wait)
            wait = untilLook;
        // Nothing due now (a look that failed at once): a new notice ends it.
        worker->wake.Wait(wait);
    }
    return kWorkerExitCode;
}

struct CKeyboardWorkerThread::tImpl {
    std::unique_ptr<iWorkerThreadHandle> handle;
    // Read by threads that make requests while another stops the worker.
    std::atomic<bool> stopped{false};
    std::atomic<bool> abandoned{false};
};

CKeyboardWorkerThread::CKeyboardWorkerThread() : impl_(std::make_unique<tImpl>()) {}

CKeyboardWorkerThread::~CKeyboardWorkerThread()
{
    if (impl_->handle && !impl_->stopped)
        Stop();
}

bool CKeyboardWorkerThread::Start(CKeyboardWorker& worker)
{
    if (impl_->handle)
        return false;
    impl_->handle = iWorkerThreadHandle::Start(&KeyboardThreadProc, &worker);
    if (!impl_->handle)
        return false;
    worker_ = &worker;
    return true;
}

bool CKeyboardWorkerThread::IsRunning() const
{
    return impl_->handle && !impl_->stopped && !impl_->handle->HasEnded();
}

bool CKeyboardWorkerThread::RequestConnect(const std::wstring& name)
{
    const uint64_t number = PostConnect(name);
    if (number == 0)
        return false;
    while (!worker_->connects.IsServed(number) && !impl_->handle->HasEnded())
        sys::Sleep(1);
    return worker_->engine.IsConnected();
}

uint64_t CKeyboardWorkerThread::PostConnect(const std::wstring& name)
{
    if (!IsRunning())
        return 0;
    const uint64_t number = worker_->connects.Post(name);
    // A look for a lost board, or an older request, under way gives way to it.
    worker_->engine.AbandonAttempt();
    worker_->wake.Notify();
    return number;
}

bool CKeyboardWorkerThread::ConnectServed(uint64_t number, tConnectRequests::tOutcome* outcome) const
{
    return worker_ && worker_->connects.IsServed(number, outcome);
}

void CKeyboardWorkerThread::CancelConnect()
{
    if (!worker_)
        return;
    // In this order: an attempt that begins after the cancel sees it, one
    // that began before is abandoned.
    worker_->connects.Cancel();
    worker_->engine.AbandonAttempt();
    worker_->wake.Notify();
}

void CKeyboardWorkerThread::RequestDisconnect()
{
    if (!IsRunning())
        return;
    // The disconnect is served before a connect in the same pass; a connect
    // asked for earlier must not come back after it.
    worker_->connects.Cancel();
    Hand(worker_->disconnectRequest);
}

void CKeyboardWorkerThread::Hand(CLockedFlag& request)
{
    request.Set();
    // A look for a lost board under way gives way to the request.
    worker_->engine.AbandonAttempt();
    worker_->wake.Notify();
    request.WaitUntilCleared();
}

CKeyboardWorkerThread::tStopResult CKeyboardWorkerThread::Stop(uint32_t timeoutMs)
{
    if (!impl_->handle || impl_->stopped)
        return tStopResult::NotRunning;
    impl_->stopped = true;
    const uint32_t start = sys::TickCount();
    auto waiting = [&] { return !impl_->handle->HasEnded() && sys::TickCount() - start < timeoutMs; };
    worker_->connects.Cancel();
    worker_->disconnectRequest.Set();
    worker_->engine.AbandonAttempt();
    worker_->wake.Notify();
    while (worker_->disconnectRequest.Get() && waiting())
        sys::Sleep(1);
    worker_->stopRequest.Set();
    worker_->wake.Notify();
    while (waiting())
        sys::Sleep(1);
    if (impl_->handle->HasEnded()) {
        impl_->handle->Join();
        return tStopResult::Ended;
    }
    impl_->handle->Abandon();
    impl_->abandoned = true;
    return tStopResult::Abandoned;
}

uint32_t CKeyboardWorkerThread::ExitCode() const
{
    if (!impl_->handle)
        return 0;
    if (impl_->handle->HasEnded())
        return impl_->handle->ExitCode();
    return impl_->abandoned ? kWorkerTerminatedExitCode : 0;
}
