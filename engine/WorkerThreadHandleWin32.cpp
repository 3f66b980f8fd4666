/*
 * Runs the worker routine on a Win32 thread and keeps its handle until Join or Abandon releases
 * it; after that, the exit code comes from a cached copy.
 */
#include "engine/KeyboardWorker.h"
#include "engine/WorkerThreadHandle.h"

#include <windows.h>

namespace {

struct tStart {
    iWorkerThreadHandle::tRoutine routine;
    CKeyboardWorker* worker;
};

DWORD WINAPI ThreadEntry(LPVOID param)
{
    // The new thread owns the heap start record: it copies the record here and frees it at once,
    // and Launch frees it only when CreateThread fails.
    const tStart start = *static_cast<tStart*>(param);
    delete static_cast<tStart*>(param);
    return start.routine(start.worker);
}

class tWin32WorkerThread : public iWorkerThreadHandle {
public:
    bool Launch(tRoutine routine, CKeyboardWorker* worker)
    {
        auto* start = new tStart{routine, worker};
        handle_ = CreateThread(nullptr, 0, &ThreadEntry, start, 0, nullptr);
        if (!handle_) {
            delete start;
            return false;
        }
        return true;
    }

    ~tWin32WorkerThread() override
    {
        if (handle_) {
            // Destroying a handle that was never released blocks until the thread ends.
            WaitForSingleObject(handle_, INFINITE);
            CloseHandle(handle_);
        }
    }

    // A zero time-out only polls; after a release the handle is null and the thread counts as
    // ended.
    bool HasEnded() const override { return !handle_ || WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

    uint32_t ExitCode() const override
    {
        // Once released, this returns the code that Release read, which after Abandon is the
        // termination code.
        if (!handle_)
            return exitCode_;
        DWORD code = 0;
        if (!HasEnded() || !GetExitCodeThread(handle_, &code))
            return 0;
        return code;
    }

    void Join() override { Release(); }

    void Abandon() override
    {
        if (handle_) {
            TerminateThread(handle_, kWorkerTerminatedExitCode);
            Release();
        }
    }

private:
    void Release()
    {
        if (!handle_)
            return;
        WaitForSingleObject(handle_, INFINITE);
        DWORD code = 0;
        GetExitCodeThread(handle_, &code);
        exitCode_ = code;
        CloseHandle(handle_);
        handle_ = nullptr;
    }

    HANDLE handle_ = nullptr;
    uint32_t exitCode_ = 0;
};

} // namespace

std::unique_ptr<iWorkerThreadHandle> iWorkerThreadHandle::Start(tRoutine routine, CKeyboardWorker* worker)
{
    auto handle = std::make_unique<tWin32WorkerThread>();
    if (!handle->Launch(routine, worker))
        return nullptr;
    return handle;
}
