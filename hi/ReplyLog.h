#pragma once

#include "link/Status.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

// The pairs (response code, tag) that the response chain posts as answers
// arrive, and in which the thread that sent a request waits for its answer.
class tReplyLog {
public:
    // Answer of WaitForEither when neither pair arrived.
    static constexpr std::pair<int32_t, int32_t> kNothing{255, 255};
    static constexpr int kMaxPauses = 100;
    static constexpr uint32_t kPauseMs = 20;

    void Post(int32_t code, uint8_t tag);
    // Removes the first equal pair; false when there is none.
    bool Take(int32_t code, uint8_t tag);
    void Clear();
    size_t Size() const;

    // Tries up to 101 times with a pause of 20 ms and a yield between tries;
    // 259 when the pair never came.
    void WaitFor(int32_t code, uint8_t tag, tStatus& status);
    // As WaitFor for whichever of the two pairs comes first (A wins a tie);
    // out names the pair taken, or kNothing with 259.
    void WaitForEither(int32_t codeA, uint8_t tagA, int32_t codeB, uint8_t tagB,
                       std::pair<int32_t, int32_t>& out, tStatus& status);

private:
    mutable std::mutex lock_;
    std::vector<std::pair<int32_t, uint8_t>> pairs_;
};
