#include "GuiTestSupport.h"

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <chrono>
#include <filesystem>

namespace gui_test {

void PumpEvents(int ms)
{
    PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        while (loop && loop->Pending())
            loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        if (loop)
            loop->ProcessIdle();
        wxMilliSleep(2);
    }
    return true;
}

wxImage CaptureWindow(wxWindow* window)
{
    window->Raise();
    window->Refresh();
    PumpEvents(500);
    window->Update();
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.width, rect.height, 24);
    {
        wxScreenDC screen;
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    }
    return bitmap.ConvertToImage();
}

std::string SaveScreenshot(const wxImage& image, const std::string& name)
{
    const std::filesystem::path dir = MELODECK_SCREENSHOT_DIR;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string path = (dir / (name + ".png")).string();
    image.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

} // namespace gui_test
