/*
 * Keeps a list of (code, tag) pairs under one mutex. The response chain's Post appends a pair and
 * wakes every waiter; a requesting thread's WaitFor or WaitForEither then removes the pair it
 * expects. Each check for a pair runs under the same lock Post takes, so a post cannot slip
 * between a check and the sleep that follows it. Abandon sets a flag that every wait reads first,
 * so current and later waits fail at once.
 */
#include "hi/ReplyLog.h"

#include "sys/Clock.h"

#include <algorithm>
#include <chrono>

void tReplyLog::Post(int32_t code, uint8_t tag)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        pairs_.emplace_back(code, tag);
    }
    posted_.notify_all();
}

bool tReplyLog::Take(int32_t code, uint8_t tag)
{
    std::lock_guard<std::mutex> g(lock_);
    return TakeLocked(code, tag);
}

bool tReplyLog::TakeLocked(int32_t code, uint8_t tag)
{
    // Only the first equal pair is removed, so two equal posts can answer two separate waits.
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

void tReplyLog::Abandon()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        abandoned_ = true;
    }
    posted_.notify_all();
}

bool tReplyLog::WaitUntilTaken(const std::function<bool()>& take)
{
    // There are kMaxPauses slices of kPauseMs (100 × 20 ms = 2 s), then one last look without
    // waiting, so a pair posted during the final yield still counts.
    for (int pauses = 0;; ++pauses) {
        bool taken = false;
        bool abandoned = false;
        // A slice goes through the time layer, so that a fake clock lets it
        // pass at once; the real one sleeps on the condition until a post.
        const auto look = [&](uint32_t ms) {
            std::unique_lock<std::mutex> g(lock_);
            auto done = [&] {
                abandoned = abandoned_;
                // Once the log is abandoned, take() is not tried, so a pair already waiting in the
                // log is left there and the wait fails.
                taken = !abandoned && take();
                return taken || abandoned;
            };
            if (ms > 0)
                posted_.wait_for(g, std::chrono::milliseconds(ms), done);
            else
                done();
            return taken || abandoned;
        };
        if (pauses == kMaxPauses)
            look(0);
        else
            sys::WaitFor(kPauseMs, look);
        if (taken)
            return true;
        if (abandoned || pauses == kMaxPauses)
            return false;
        sys::Yield();
    }
}

void tReplyLog::WaitFor(int32_t code, uint8_t tag, tStatus& status)
{
    if (status.HasError())
        return;
    if (!WaitUntilTaken([&] { return TakeLocked(code, tag); }))
        status.SetCode(status::kTimeout);
}

void tReplyLog::WaitForEither(int32_t codeA, uint8_t tagA, int32_t codeB, uint8_t tagB,
                              std::pair<int32_t, int32_t>& out, tStatus& status)
{
    if (status.HasError())
        return;
    // out is reset before waiting, so a failed or abandoned wait never leaves an earlier answer in
    // it.
    out = kNothing;
    const bool taken = WaitUntilTaken([&] {
        if (TakeLocked(codeA, tagA))
            out = {codeA, tagA};
        else if (TakeLocked(codeB, tagB))
            out = {codeB, tagB};
        else
            return false;
        return true;
    });
    if (!taken) {
        out = kNothing;
        status.SetCode(status::kTimeout);
    }
}
