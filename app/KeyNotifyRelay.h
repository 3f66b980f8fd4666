#pragma once

#include "engine/KeyNotifyTarget.h"

#include <mutex>

// Stands between the engine and the on-screen keyboard, so the window can cut
// the keyboard off without the engine's lock: a worker that never stopped
// may hold that lock for ever, and may still notify after the window is gone.
class tKeyNotifyRelay : public iKeyNotifyTarget {
public:
    void SetTarget(iKeyNotifyTarget* target)
    {
        std::lock_guard<std::mutex> g(lock_);
        target_ = target;
    }
    // Once this returns, the old target is never called again.
    void Detach() { SetTarget(nullptr); }

    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (target_)
            target_->Post(message, wParam, lParam);
    }

private:
    std::mutex lock_;
    iKeyNotifyTarget* target_ = nullptr;
};
