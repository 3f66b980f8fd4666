/*
 * Runs one opener thread that sleeps on changed until stop is set or posted passes taken, then
 * opens the newest posted device with the lock released and reports before and after the open.
 * Post only overwrites deviceId and counts up posted, so posts that pile up during an open
 * collapse into one. The thread holds the shared block by shared_ptr, which keeps that block alive
 * if the thread is detached. Stop waits for ended up to its limit; past it, it silences the report
 * and detaches.
 */
#include "engine/OutputOpener.h"

#include "engine/KeyboardEngine.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Shared with the thread, which may outlive the opener when abandoned.
struct COutputOpener::tShared {
    std::mutex lock;
    std::condition_variable changed;
    bool running = false;
    bool stop = false;
    bool ended = false;
    bool abandoned = false;
    uint64_t posted = 0;
    uint64_t taken = 0;
    uint32_t deviceId = 0;
    std::thread thread;

    // Held while the report runs, so that an abandoning Stop knows no report
    // is under way once it has cleared it.
    std::mutex reportLock;
    tReport report;

    void Report(const tProgress& progress)
    {
        std::lock_guard<std::mutex> g(reportLock);
        if (report)
            report(progress);
    }
};

COutputOpener::COutputOpener(CKeyboardEngine& engine, tReport report)
    : engine_(engine), shared_(std::make_shared<tShared>())
{
    shared_->report = std::move(report);
}

COutputOpener::~COutputOpener()
{
    Stop(5000);
}

bool COutputOpener::Start()
{
    std::lock_guard<std::mutex> g(shared_->lock);
    if (shared_->running)
        return true;
    if (shared_->abandoned)
        return false; // its engine is not to be touched again
    shared_->stop = false;
    shared_->ended = false;
    // Requests posted while no thread ran are not opened when the new thread starts.
    shared_->taken = shared_->posted;
    try {
        shared_->thread = std::thread([shared = shared_, &engine = engine_] {
            std::unique_lock<std::mutex> lock(shared->lock);
            for (;;) {
                shared->changed.wait(lock, [&] { return shared->stop || shared->posted != shared->taken; });
                if (shared->stop)
                    break;
                tProgress progress;
                // If posts 3, 4 and 5 arrive during one open, the next pass opens device 5 only
                // and taken jumps from 2 to 5.
                progress.request = shared->taken = shared->posted;
                progress.deviceId = shared->deviceId;
                // Released for the open, so Post and Stop are not held up by a slow device.
                lock.unlock();
                CMidiOutput::GetDeviceName(progress.deviceId, progress.name);
                shared->Report(progress);
                progress.opened = engine.OpenMidiOutput(progress.deviceId);
                progress.done = true;
                shared->Report(progress);
                lock.lock();
            }
            shared->ended = true;
            shared->changed.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    shared_->running = true;
    return true;
}

bool COutputOpener::IsRunning() const
{
    std::lock_guard<std::mutex> g(shared_->lock);
    return shared_->running;
}

uint64_t COutputOpener::Post(uint32_t deviceId)
{
    std::lock_guard<std::mutex> g(shared_->lock);
    if (!shared_->running)
        return 0;
    shared_->deviceId = deviceId;
    ++shared_->posted;
    shared_->changed.notify_all();
    return shared_->posted;
}

COutputOpener::tStopResult COutputOpener::Stop(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(shared_->lock);
    if (!shared_->running)
        return tStopResult::NotRunning;
    shared_->running = false;
    shared_->stop = true;
    shared_->changed.notify_all();
    const bool ended =
        shared_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return shared_->ended; });
    lock.unlock();
    if (ended) {
        shared_->thread.join();
        return tStopResult::Ended;
    }
    {
        // Once this lock is taken, no report is running, and the cleared report turns any later
        // Report of the detached thread into nothing.
        std::lock_guard<std::mutex> g(shared_->reportLock);
        shared_->report = nullptr;
    }
    lock.lock();
    // Start refuses a new thread from now on, while the detached one may still use the engine.
    shared_->abandoned = true;
    shared_->thread.detach();
    return tStopResult::Abandoned;
}
