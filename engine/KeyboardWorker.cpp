#include "engine/KeyboardWorker.h"

#include "engine/WorkerThreadHandle.h"
#include "sys/Clock.h"

#include <atomic>

uint32_t KeyboardThreadProc(CKeyboardWorker* worker)
{
    if (!worker)
        return kWorkerExitCode;
    CKeyboardEngine& engine = worker->engine;
    while (!worker->stopRequest.Get()) {
        const bool settling = engine.Poll();
        if (worker->disconnectRequest.Get()) {
            engine.Disconnect();
            worker->disconnectRequest.Clear();
        }
        if (worker->connectRequest.Get()) {
            engine.Connect(worker->deviceName.Get());
            worker->connectRequest.Clear();
        }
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
    if (!IsRunning())
        return false;
    worker_->deviceName.Set(name);
    Hand(worker_->connectRequest);
    return worker_->engine.IsConnected();
}

void CKeyboardWorkerThread::RequestDisconnect()
{
    if (IsRunning())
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
