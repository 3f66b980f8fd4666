#pragma once

#include "link/Status.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// The pairs (response code, tag) that the response chain posts as answers
// arrive, and in which the thread that sent a request waits for its answer.
class tReplyLog {
public:
    // Answer of WaitForEither when neither pair arrived.
    static constexpr std::pair<int32_t, int32_t> kNothing{255, 255};
    // A request's answer is waited for in kMaxPauses slices of kPauseMs; a
    // post ends the slice under way at once.
    static constexpr int kMaxPauses = 100;
    static constexpr uint32_t kPauseMs = 20;

    void Post(int32_t code, uint8_t tag);
    // Removes the first equal pair; false when there is none.
    bool Take(int32_t code, uint8_t tag);
    void Clear();
    size_t Size() const;

    // Waits up to 2 s for the pair, woken by the post that brings it;
    // 259 when the pair never came (or the log was abandoned).
    void WaitFor(int32_t code, uint8_t tag, tStatus& status);
    // As WaitFor for whichever of the two pairs comes first (A wins a tie);
    // out names the pair taken, or kNothing with 259.
    void WaitForEither(int32_t codeA, uint8_t tagA, int32_t codeB, uint8_t tagB,
                       std::pair<int32_t, int32_t>& out, tStatus& status);
    // From any thread: every wait, now and later, gives up at once. A
    // connection attempt that nobody wants any more ends at its next wait.
    void Abandon();

private:
    bool TakeLocked(int32_t code, uint8_t tag);
    // Waits until take() succeeds under the lock; false on time-out or abandon.
    bool WaitUntilTaken(const std::function<bool()>& take);

    mutable std::mutex lock_;
    std::condition_variable posted_;
    std::vector<std::pair<int32_t, uint8_t>> pairs_;
    bool abandoned_ = false;
};
