#pragma once

#include <cstdint>
#include <memory>

struct CKeyboardWorker;

// A started worker thread that can be waited for with a limit and, when it
// does not end, given up on; one translation unit per platform.
class iWorkerThreadHandle {
public:
    using tRoutine = uint32_t (*)(CKeyboardWorker*);

    // nullptr when the thread cannot be started.
    static std::unique_ptr<iWorkerThreadHandle> Start(tRoutine routine, CKeyboardWorker* worker);

    virtual ~iWorkerThreadHandle() = default;
    virtual bool HasEnded() const = 0;
    // The routine's result once ended; 0 before.
    virtual uint32_t ExitCode() const = 0;
    // Waits for a thread that has ended and releases it.
    virtual void Join() = 0;
    // A thread that has not ended: terminated where the platform can do that
    // (exit code 222), else left running on its own.
    virtual void Abandon() = 0;
};
