#include "hi/ReplyLog.h"

#include "sys/Clock.h"

#include <algorithm>

void tReplyLog::Post(int32_t code, uint8_t tag)
{
    std::lock_guard<std::mutex> g(lock_);
    pairs_.emplace_back(code, tag);
}

bool tReplyLog::Take(int32_t code, uint8_t tag)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find(pairs_.begin(), pairs_.end(), std::pair<int32_t, uint8_t>(code, tag));
    if (it == pairs_.end())
        return false;
    pairs_.erase(it);
    return true;
}

void tReplyLog::Clear()
{
    std::lock_guard<std::mutex> g(lock_);
    pairs_.clear();
}

size_t tReplyLog::Size() const
{
    std::lock_guard<std::mutex> g(lock_);
    return pairs_.size();
}

void tReplyLog::WaitFor(int32_t code, uint8_t tag, tStatus& status)
{
    if (status.HasError())
        return;
    for (int pauses = 0;; ++pauses) {
        if (Take(code, tag))
            return;
        if (pauses == kMaxPauses)
            break;
        sys::Sleep(kPauseMs);
        sys::Yield();
    }
    status.SetCode(status::kTimeout);
}

void tReplyLog::WaitForEither(int32_t codeA, uint8_t tagA, int32_t codeB, uint8_t tagB,
                              std::pair<int32_t, int32_t>& out, tStatus& status)
{
    if (status.HasError())
        return;
    for (int pauses = 0;; ++pauses) {
        if (Take(codeA, tagA)) {
            out = {codeA, tagA};
            return;
        }
        if (Take(codeB, tagB)) {
            out = {codeB, tagB};
            return;
        }
        if (pauses == kMaxPauses)
            break;
        sys::Sleep(kPauseMs);
        sys::Yield();
    }
    out = kNothing;
    status.SetCode(status::kTimeout);
}
