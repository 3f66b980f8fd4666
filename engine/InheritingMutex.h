#pragma once

#include <memory>

// A lock the real-time worker shares with the window. Where the platform
// has it (POSIX PTHREAD_PRIO_INHERIT), a thread that holds it runs at the
// priority of the highest thread waiting for it, so a window thread that is
// preempted inside a short step holds the worker up no longer than the step
// takes, whatever else the machine runs. Elsewhere a plain mutex. Meets the
// standard's Lockable requirements (std::lock_guard, std::unique_lock).
class tInheritingMutex {
public:
    // recursive: the thread that holds it may take it again.
    explicit tInheritingMutex(bool recursive = false);
    ~tInheritingMutex();
    tInheritingMutex(const tInheritingMutex&) = delete;
    tInheritingMutex& operator=(const tInheritingMutex&) = delete;

    void lock();
    void unlock();
    bool try_lock();

private:
    struct tImpl;
    std::unique_ptr<tImpl> impl_;
};
