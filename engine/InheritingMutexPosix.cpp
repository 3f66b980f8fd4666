/*
 * Wraps one pthread mutex that asks for priority inheritance and falls back to the plain protocol
 * when that cannot be set or initialised. A failed lock throws std::system_error; try_lock reports
 * failure only as false.
 */
#include "engine/InheritingMutex.h"

#include <cerrno>
#include <pthread.h>
#include <system_error>

struct tInheritingMutex::tImpl {
    pthread_mutex_t mutex;
};

tInheritingMutex::tInheritingMutex(bool recursive) : impl_(std::make_unique<tImpl>())
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    if (recursive)
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // Without priority inheritance (a system without PI futexes) it still locks.
    if (pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) != 0 ||
        pthread_mutex_init(&impl_->mutex, &attr) != 0) {
        // Reached when either the protocol or the first init failed; the recursive type set above
        // stays in the attribute.
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
        const int error = pthread_mutex_init(&impl_->mutex, &attr);
        if (error != 0) {
            // Destroyed before throwing, since the throw skips the destroy below.
            pthread_mutexattr_destroy(&attr);
            throw std::system_error(error, std::generic_category(), "cannot make a mutex");
        }
    }
    pthread_mutexattr_destroy(&attr);
}

tInheritingMutex::~tInheritingMutex()
{
    pthread_mutex_destroy(&impl_->mutex);
}

void tInheritingMutex::lock()
{
    const int error = pthread_mutex_lock(&impl_->mutex);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "cannot lock");
}

void tInheritingMutex::unlock()
{
    pthread_mutex_unlock(&impl_->mutex);
}

bool tInheritingMutex::try_lock()
{
    // Any nonzero result, busy or an error, counts as not taken.
    return pthread_mutex_trylock(&impl_->mutex) == 0;
}
