#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// A 0/1 flag with its own lock: the way one thread hands a request to another
// and, with SetAndWait, waits until the other thread has carried it out.
class CLockedFlag {
public:
    int32_t Get() const;
    void Set();
    void Clear();
    // Sets the flag, then re-reads it every millisecond until another thread
    // has cleared it. The caller must hold no lock the clearing thread needs.
    void SetAndWait();
    // The waiting half of SetAndWait, for a caller that wakes the other
    // thread between setting and waiting.
    void WaitUntilCleared() const;

private:
    mutable std::mutex lock_;
    int32_t value_ = 0;
};

// A wide string with its own lock; Get returns a copy.
class CLockedString {
public:
    std::wstring Get() const;
    void Set(const std::wstring& value);
    void Clear();

private:
    mutable std::mutex lock_;
    std::wstring value_;
};
