/*
 * Runs the worker routine on a std::thread that writes its result into a shared end record, not
 * into the handle. HasEnded and ExitCode read that record; Join or the destructor waits for the
 * thread, and Abandon detaches it.
 */
#include "engine/KeyboardWorker.h"
#include "engine/WorkerThreadHandle.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace {

// Outlives the handle when the thread is detached: the thread writes its end
// into it whenever it does end.
struct tEnd {
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> exitCode{0};
};

class tPosixWorkerThread : public iWorkerThreadHandle {
public:
    bool Launch(tRoutine routine, CKeyboardWorker* worker)
    {
        try {
            // The lambda keeps its own reference to the record, so the record stays valid after a
            // detach even once the handle is gone.
            thread_ = std::thread([end = end_, routine, worker] {
                end->exitCode = routine(worker);
                // The code is stored before the flag, so whoever sees ended also sees the code.
                end->ended = true;
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    ~tPosixWorkerThread() override
    {
        if (thread_.joinable())
            thread_.join();
    }

    bool HasEnded() const override { return end_->ended.load(); }
    uint32_t ExitCode() const override { return end_->ended.load() ? end_->exitCode.load() : 0; }

    void Join() override
    {
        if (thread_.joinable())
            thread_.join();
    }

    // A POSIX thread cannot be ended safely from outside.
    void Abandon() override
    {
        if (thread_.joinable())
            thread_.detach();
    }

private:
    std::shared_ptr<tEnd> end_ = std::make_shared<tEnd>();
    std::thread thread_;
};

} // namespace

std::unique_ptr<iWorkerThreadHandle> iWorkerThreadHandle::Start(tRoutine routine, CKeyboardWorker* worker)
{
    auto handle = std::make_unique<tPosixWorkerThread>();
    if (!handle->Launch(routine, worker))
        return nullptr;
    return handle;
}
