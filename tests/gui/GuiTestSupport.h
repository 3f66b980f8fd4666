#pragma once

#include <wx/image.h>
#include <wx/window.h>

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

} // namespace gui_test
