#include "engine/InheritingMutex.h"

#include <mutex>

// Windows has no priority inheritance to ask for; its scheduler boosts a
// starved lock holder by itself.
struct tInheritingMutex::tImpl {
    std::recursive_mutex mutex;
};

tInheritingMutex::tInheritingMutex(bool) : impl_(std::make_unique<tImpl>()) {}

tInheritingMutex::~tInheritingMutex() = default;

void tInheritingMutex::lock()
{
    impl_->mutex.lock();
}

void tInheritingMutex::unlock()
{
    impl_->mutex.unlock();
}

bool tInheritingMutex::try_lock()
{
    return impl_->mutex.try_lock();
}
