/*
 * Two byte queues under one mutex form the line: the host side fills toBoard_ and drains toHost_,
 * the board side the reverse. Each side's condition variable is notified after a change, outside
 * the lock, so a blocked HostRead or Wait returns early. woken_ lets Wake and a presence change
 * end the board's Wait even with no bytes queued.
 */
#include "tools/boardsim/PipeEndpoint.h"

#include <algorithm>
#include <chrono>

namespace boardsim {

void tPipeEndpoint::HostWrite(const uint8_t* data, size_t count)
{
    if (!data || count == 0)
        return;
    {
        std::lock_guard<std::mutex> g(lock_);
        toBoard_.insert(toBoard_.end(), data, data + count);
    }
    toBoardChanged_.notify_all();
}

size_t tPipeEndpoint::HostRead(uint8_t* data, size_t capacity, uint32_t waitMs)
{
    std::unique_lock<std::mutex> g(lock_);
    // Returns 0 when nothing arrived within waitMs.
    toHostChanged_.wait_for(g, std::chrono::milliseconds(waitMs), [this] { return !toHost_.empty(); });
    const size_t n = std::min(capacity, toHost_.size());
    std::copy_n(toHost_.begin(), n, data);
    toHost_.erase(toHost_.begin(), toHost_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::vector<uint8_t> tPipeEndpoint::HostReadAll()
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<uint8_t> out(toHost_.begin(), toHost_.end());
    toHost_.clear();
    return out;
}

size_t tPipeEndpoint::HostAvailable() const
{
    std::lock_guard<std::mutex> g(lock_);
    return toHost_.size();
}

void tPipeEndpoint::SetHostPresent(bool present)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        present_ = present;
        // Sets woken_ so a waiting board sees the host come or go at once rather than after its
        // timeout.
        woken_ = true;
    }
    toBoardChanged_.notify_all();
}

void tPipeEndpoint::SetHostCapacity(size_t bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    hostCapacity_ = bytes;
}

void tPipeEndpoint::Wait(uint32_t ms)
{
    std::unique_lock<std::mutex> g(lock_);
    toBoardChanged_.wait_for(g, std::chrono::milliseconds(ms),
                             [this] { return woken_ || !toBoard_.empty(); });
    // Reset so the next Wait blocks again; a Wake made while no Wait was running still ends the
    // next one early.
    woken_ = false;
}

size_t tPipeEndpoint::Read(uint8_t* data, size_t capacity)
{
    std::lock_guard<std::mutex> g(lock_);
    const size_t n = std::min(capacity, toBoard_.size());
    std::copy_n(toBoard_.begin(), n, data);
    toBoard_.erase(toBoard_.begin(), toBoard_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

size_t tPipeEndpoint::Write(const uint8_t* data, size_t count)
{
    size_t n = 0;
    {
        std::lock_guard<std::mutex> g(lock_);
        // With no host nothing is accepted; otherwise only the room left below hostCapacity_, so
        // with capacity 100 and 90 queued a 30-byte write takes 10.
        if (!present_)
            return 0;
        n = std::min(count, hostCapacity_ > toHost_.size() ? hostCapacity_ - toHost_.size() : 0);
        toHost_.insert(toHost_.end(), data, data + n);
    }
    if (n > 0)
        toHostChanged_.notify_all();
    return n;
}

bool tPipeEndpoint::PeerPresent()
{
    std::lock_guard<std::mutex> g(lock_);
    return present_;
}

void tPipeEndpoint::Wake()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        woken_ = true;
    }
    toBoardChanged_.notify_all();
}

} // namespace boardsim
