#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace boardsim {

// A terminal reports key presses and the keyboard's auto-repeat, never a
// release. A key counts as held from its press while repeats keep coming; it is
// released once they stop. The first repeat comes only after the keyboard's
// repeat delay, so the first wait is longer than the later ones.
class tKeyHoldTracker {
public:
    explicit tKeyHoldTracker(uint32_t firstHoldMs = 700, uint32_t repeatHoldMs = 120)
        : firstHoldMs_(firstHoldMs), repeatHoldMs_(repeatHoldMs)
    {
    }

    // A press or a repeat at tick now; true when the key was not held before.
    bool Press(int key, uint32_t now);
    // Releases and returns the keys whose repeats stopped by now, in key order.
    std::vector<int> Expire(uint32_t now);
    // Milliseconds until the next release is due (at most idleMs).
    uint32_t MillisecondsUntilExpiry(uint32_t now, uint32_t idleMs) const;
    bool Held(int key) const { return keys_.count(key) != 0; }
    // Releases every key; returns them.
    std::vector<int> ReleaseAll();

private:
    struct tHeld {
        uint32_t lastSeen;
        bool repeated;
    };
    uint32_t Deadline(const tHeld& held) const;

    uint32_t firstHoldMs_;
    uint32_t repeatHoldMs_;
    std::map<int, tHeld> keys_;
};

} // namespace boardsim
