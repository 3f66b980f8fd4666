/*
 * Tracks which keys count as held from press and repeat ticks alone. Each key keeps its last tick
 * and whether a repeat came, and its release is due that tick plus the first or the repeat hold.
 * Press adds or refreshes keys; Expire and ReleaseAll remove them.
 */
#include "tools/boardsim/KeyHoldTracker.h"

#include <algorithm>

namespace boardsim {

uint32_t tKeyHoldTracker::Deadline(const tHeld& held) const
{
    // With the default holds, a press at 1000 is due at 1700; a repeat at 1500 moves that to 1620.
    return held.lastSeen + (held.repeated ? repeatHoldMs_ : firstHoldMs_);
}

bool tKeyHoldTracker::Press(int key, uint32_t now)
{
    const auto it = keys_.find(key);
    if (it == keys_.end()) {
        keys_.emplace(key, tHeld{now, false});
        return true;
    }
    it->second.lastSeen = now;
    it->second.repeated = true;
    return false;
}

std::vector<int> tKeyHoldTracker::Expire(uint32_t now)
{
    std::vector<int> released;
    for (auto it = keys_.begin(); it != keys_.end();) {
        // The signed difference keeps the comparison right when the tick counter wraps.
        if (static_cast<int32_t>(now - Deadline(it->second)) >= 0) {
            released.push_back(it->first);
            it = keys_.erase(it);
        } else {
            ++it;
        }
    }
    return released;
}

uint32_t tKeyHoldTracker::MillisecondsUntilExpiry(uint32_t now, uint32_t idleMs) const
{
    uint32_t wait = idleMs;
    for (const auto& [key, held] : keys_) {
        const int32_t left = static_cast<int32_t>(Deadline(held) - now);
        wait = std::min(wait, left > 0 ? static_cast<uint32_t>(left) : 0u);
    }
    return wait;
}

std::vector<int> tKeyHoldTracker::ReleaseAll()
{
    std::vector<int> released;
    for (const auto& entry : keys_)
        released.push_back(entry.first);
    keys_.clear();
    return released;
}

} // namespace boardsim
