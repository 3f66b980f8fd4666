/*
 * Keeps one status record behind its own recursive lock. The first positive code sticks until a
 * forced Clear. The last request and response codes stop changing once an error is in.
 */
#include "link/Status.h"

using Guard = std::lock_guard<std::recursive_mutex>;

bool tStatus::HasError() const
{
    Guard g(lock_);
    return code_ > 0;
}

void tStatus::SetCode(int32_t c)
{
    Guard g(lock_);
    // HasError takes lock_ again while this call already holds it, which is why the mutex must be
    // recursive.
    if (!HasError())
        code_ = c;
}

void tStatus::Clear(bool force)
{
    Guard g(lock_);
    if (!HasError() || force)
        code_ = status::kNone;
}

void tStatus::CopyFrom(const tStatus& other)
{
    if (&other == this)
        return;
    int32_t c, response, request;
    {
        // Reads the other record under its lock, then writes this one under its own, never holding
        // both. Two records copying from each other at once therefore cannot deadlock.
        Guard g(other.lock_);
        c = other.code_;
        response = other.lastResponse_;
        request = other.lastRequest_;
    }
    Guard g(lock_);
    code_ = c;
    lastResponse_ = response;
    lastRequest_ = request;
}

int32_t tStatus::Code() const
{
    Guard g(lock_);
    return code_;
}

int32_t tStatus::LastResponse() const
{
    Guard g(lock_);
    return lastResponse_;
}

int32_t tStatus::LastRequest() const
{
    Guard g(lock_);
    return lastRequest_;
}

void tStatus::SetLastResponse(int32_t c)
{
    Guard g(lock_);
    if (!HasError())
        lastResponse_ = c;
}

void tStatus::SetLastRequest(int32_t c)
{
    Guard g(lock_);
    if (!HasError())
        lastRequest_ = c;
}
