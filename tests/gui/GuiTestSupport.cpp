/*
 * Runs the wx event loop from test code and captures windows for screenshots. PumpUntil is the one
 * pumping routine: each round dispatches the active loop's pending events, processes the app's
 * queued events, runs idle handlers and sleeps 2 ms, until a predicate holds or time runs out.
 * PumpEvents uses it with a predicate that never holds. CaptureWindow first lets the window
 * repaint, then reads it through GDK functions found at run time, falling back to copying the
 * screen area through a screen DC.
 */
#include "GuiTestSupport.h"

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <dlfcn.h>

#include <chrono>
#include <filesystem>

namespace gui_test {

void PumpEvents(int ms)
{
    // The predicate never holds, so the full ms pass.
    PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (!done()) {
        // On timeout done() is checked once more, so a condition met in the last round still
        // counts.
        if (std::chrono::steady_clock::now() >= end)
            return done();
        // With no active loop, dispatch and idle are skipped but the app's queued events are still
        // processed.
        while (loop && loop->Pending())
            loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        if (loop)
            loop->ProcessIdle();
        wxMilliSleep(2);
    }
    return true;
}

namespace {

// Reads the window's pixels back from the X server through GDK, looked up in
// the toolkit the tests already run on.
wxImage CaptureWithGdk(wxWindow* window, const wxSize& size)
{
    using GetWindow = void* (*)(void*);
    using FromWindow = void* (*)(void*, int, int, int, int);
    using GetInt = int (*)(const void*);
    using GetPixels = unsigned char* (*)(const void*);
    using Unref = void (*)(void*);
    // dlsym with RTLD_DEFAULT searches the libraries already loaded, so nothing links against GDK
    // directly; any missing symbol gives an empty image.
    auto getWindow = reinterpret_cast<GetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    auto fromWindow = reinterpret_cast<FromWindow>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
    auto width = reinterpret_cast<GetInt>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_width"));
    auto height = reinterpret_cast<GetInt>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_height"));
    auto stride = reinterpret_cast<GetInt>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_rowstride"));
    auto channels = reinterpret_cast<GetInt>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_n_channels"));
    auto pixels = reinterpret_cast<GetPixels>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_pixels"));
    auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    if (!getWindow || !fromWindow || !width || !height || !stride || !channels || !pixels || !unref)
        return {};
    void* gdkWindow = getWindow(window->GetHandle());
    if (!gdkWindow)
        return {};
    void* pixbuf = fromWindow(gdkWindow, 0, 0, size.x, size.y);
    if (!pixbuf)
        return {};
    const int w = width(pixbuf), h = height(pixbuf), rs = stride(pixbuf), n = channels(pixbuf);
    wxImage image(w, h, false);
    const unsigned char* src = pixels(pixbuf);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows lie rowstride bytes apart, and only the first three channels are copied, so an
            // alpha channel is dropped.
            const unsigned char* p = src + y * rs + x * n;
            image.SetRGB(x, y, p[0], p[1], p[2]);
        }
    unref(pixbuf);
    return image;
}

} // namespace

wxImage CaptureWindow(wxWindow* window)
{
    window->Raise();
    window->Refresh();
    PumpEvents(500);
    window->Update();
    const wxRect rect = window->GetScreenRect();
    wxImage image = CaptureWithGdk(window, rect.GetSize());
    if (image.IsOk())
        return image;
    // Used when GDK yields nothing; the inner scope ends the DCs before the bitmap is converted.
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
    // The error code keeps a failure to create the folder from throwing.
    std::filesystem::create_directories(dir, ec);
    const std::string path = (dir / (name + ".png")).string();
    image.SaveFile(path, wxBITMAP_TYPE_PNG);
    return path;
}

} // namespace gui_test
