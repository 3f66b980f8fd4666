#include "midi/PlayerThread.h"

#include <chrono>
#include <thread>

// Windows plays real devices through WinMM streams, which keep their own
// time; the software stream runs here only over the test seam's devices.
namespace midisys::player {

void PrepareThread() {}

void SleepUntil(int64_t deadlineUs)
{
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::microseconds(deadlineUs)));
}

int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace midisys::player
