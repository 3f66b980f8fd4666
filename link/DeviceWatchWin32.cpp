/*
 * Runs the Windows device watch. A thread creates a hidden top-level window and pumps its
 * messages; device-arrival broadcasts reach the window procedure, which calls the stored callback.
 * The constructor waits on an event until that thread has its queue and knows whether the window
 * exists. The destructor posts WM_QUIT to that thread and joins it.
 */
#include "link/DeviceWatch.h"

#include <windows.h>

#include <dbt.h>
#include <thread>

namespace {

const wchar_t kWindowClass[] = L"MelodeckDeviceWatch";

LRESULT CALLBACK WatchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL) {
        // The callback pointer is the one the watch thread stored in the window's user data; it
        // stays null until SetWindowLongPtrW runs.
        auto* onChange = reinterpret_cast<std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (onChange)
            (*onChange)();
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

struct tDeviceWatch::tImpl {
    std::function<void()> onChange;
    std::thread thread;
    DWORD threadId = 0;
    HANDLE ready = nullptr;
    bool watching = false;
};

tDeviceWatch::tDeviceWatch(const std::wstring&, std::function<void()> onChange)
    : impl_(std::make_unique<tImpl>())
{
    tImpl& w = *impl_;
    w.onChange = std::move(onChange);
    // This is a manual-reset event, created unsignalled; it is set once by the watch thread.
    w.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!w.ready)
        return;
    // Ports arriving are broadcast to top-level windows only: a hidden one
    // of our own, on a thread of its own with its message loop.
    w.thread = std::thread([&w] {
        // Recorded so that the destructor can post WM_QUIT to this thread.
        w.threadId = GetCurrentThreadId();
        WNDCLASSW wc{};
        wc.lpfnWndProc = WatchWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        RegisterClassW(&wc);
        HWND window = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                      wc.hInstance, nullptr);
        if (window)
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&w.onChange));
        w.watching = window != nullptr;
        MSG msg;
        // Forces the thread's message queue into being before ready is set, so a WM_QUIT posted by
        // the destructor cannot be lost.
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE); // the queue exists from here
        SetEvent(w.ready);
        // Ends on WM_QUIT (result 0) or an error (-1); with no window the thread exits at once.
        while (window && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (window)
            DestroyWindow(window);
    });
    // After this wait, threadId and watching are both set before the constructor returns.
    WaitForSingleObject(w.ready, INFINITE);
}

tDeviceWatch::~tDeviceWatch()
{
    tImpl& w = *impl_;
    if (w.thread.joinable()) {
        PostThreadMessageW(w.threadId, WM_QUIT, 0, 0);
        w.thread.join();
    }
    if (w.ready)
        CloseHandle(w.ready);
}

bool tDeviceWatch::IsWatching() const
{
    return impl_->watching;
}
