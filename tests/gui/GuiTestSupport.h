#pragma once

#include <wx/event.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace gui_test {

// Runs the event loop (events, timers, queued notifications) for about ms
// milliseconds of real time.
void PumpEvents(int ms);

// Pumps until done() holds or timeoutMs passes; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

// What the window shows on screen, read back from the X server.
wxImage CaptureWindow(wxWindow* window);

// Saves a PNG under the build tree's screenshot folder; returns its path.
std::string SaveScreenshot(const wxImage& image, const std::string& name);

// The window's own event loop, seen from inside: a timer that beats every
// 10 ms and remembers the longest time between two beats.
class tHeartbeat : public wxEvtHandler {
public:
    tHeartbeat() : timer_(this)
    {
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            const auto now = std::chrono::steady_clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
            longest_ = std::max(longest_, gap);
            last_ = now;
            ++beats_;
        });
        last_ = std::chrono::steady_clock::now();
        timer_.Start(10);
    }
    ~tHeartbeat() override { timer_.Stop(); }
    double LongestGapMs() const { return longest_; }
    int Beats() const { return beats_; }

private:
    wxTimer timer_;
    std::chrono::steady_clock::time_point last_;
    double longest_ = 0;
    int beats_ = 0;
};

} // namespace gui_test
