#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Takes the synth's frames in real time, a period at a time on the monotonic
// clock, as a card would, where no stream does: while a recording goes on
// and the stream is corked, or while no server answers. Period k is taken
// once its time has passed, on the absolute clock, so a late wake-up is
// caught up at once instead of shifting the periods after it.
namespace midisys {

class tStandInClock {
public:
    // `period` renders one period whose first frame played at `playedUs`
    // (`first` for the first after a resume); false when the stand-in is
    // not wanted any more and should sleep until the next Resume.
    using tPeriod = std::function<bool(int64_t playedUs, bool first)>;

    tStandInClock(double rate, int periodFrames, tPeriod period);
    ~tStandInClock();
    tStandInClock(const tStandInClock&) = delete;
    tStandInClock& operator=(const tStandInClock&) = delete;

    // Starts taking periods from now on, unless it already does. Any thread.
    void Resume();
    bool Running() const;

private:
    void Run();

    const double rate_;
    const int periodFrames_;
    const tPeriod period_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool resumed_ = false;
    bool again_ = false; // resumed while it ran
    bool stop_ = false;
    std::thread thread_;
};

} // namespace midisys
