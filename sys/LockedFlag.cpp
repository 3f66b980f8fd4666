/*
 * Mutex-guarded flag and string for handing requests between threads; each call holds the lock
 * only for its own read or write. WaitUntilCleared polls through sys::Sleep, so on a fake clock
 * each look advances virtual time by 1 ms instead of waiting.
 */
#include "sys/LockedFlag.h"

#include "sys/Clock.h"

int32_t CLockedFlag::Get() const
{
    std::lock_guard<std::mutex> g(lock_);
    return value_;
}

void CLockedFlag::Set()
{
    std::lock_guard<std::mutex> g(lock_);
    value_ = 1;
}

void CLockedFlag::Clear()
{
    std::lock_guard<std::mutex> g(lock_);
    value_ = 0;
}

void CLockedFlag::SetAndWait()
{
    Set();
    WaitUntilCleared();
}

void CLockedFlag::WaitUntilCleared() const
{
    while (Get() != 0)
        sys::Sleep(1);
}

std::wstring CLockedString::Get() const
{
    std::lock_guard<std::mutex> g(lock_);
    return value_;
}

void CLockedString::Set(const std::wstring& value)
{
    std::lock_guard<std::mutex> g(lock_);
    value_ = value;
}

void CLockedString::Clear()
{
    std::lock_guard<std::mutex> g(lock_);
    value_.clear();
}
