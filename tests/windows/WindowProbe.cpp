// Looks at the top-level windows of the desktop it runs on, for the script
// that drives Melodeck.exe under Wine: a shell cannot see inside Wine's
// virtual desktop, which X shows as one window.
//
//   window_probe wait TITLE [MS]     wait for a visible window with that title;
//                                    prints "window X Y W H client W H"
//   window_probe gone TITLE [MS]     wait until no visible window has that title
//   window_probe controls TITLE      one line per child: "class|text|checked"
//   window_probe command TITLE ID    post WM_COMMAND ID, as a menu click does
//   window_probe close TITLE         post WM_CLOSE, as the close button does
//   window_probe activate TITLE      bring the window to the front, so that
//                                    keys typed next go to it
//   window_probe list                every visible top-level window
//
// Exit status 0 on success, 1 when the window never came (or never went), 2
// on a usage error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring Widen(const char* text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    return out;
}

std::string Narrow(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring TextOf(HWND window)
{
    wchar_t buffer[512] = {};
    GetWindowTextW(window, buffer, 512);
    return buffer;
}

std::wstring ClassOf(HWND window)
{
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, 256);
    return buffer;
}

std::vector<HWND> TopLevelWindows()
{
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            if (IsWindowVisible(window))
                reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

HWND FindTitled(const std::wstring& title)
{
    for (HWND window : TopLevelWindows())
        if (TextOf(window) == title)
            return window;
    return nullptr;
}

// Polls rather than hooks: the window belongs to another process.
bool WaitFor(const std::wstring& title, DWORD timeoutMs, bool present, HWND* found = nullptr)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        HWND window = FindTitled(title);
        if ((window != nullptr) == present) {
            if (found)
                *found = window;
            return true;
        }
        if (GetTickCount64() >= end)
            return false;
        Sleep(50);
    }
}

void PrintGeometry(HWND window)
{
    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    std::printf("window %ld %ld %ld %ld client %ld %ld\n", outer.left, outer.top, outer.right - outer.left,
                outer.bottom - outer.top, client.right, client.bottom);
}

int Usage()
{
    std::fprintf(stderr, "usage: window_probe wait|gone|controls|command|close|list [TITLE [ARG]]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string verb = argv[1];
    if (verb == "list") {
        for (HWND window : TopLevelWindows()) {
            std::printf("%s|%s|", Narrow(ClassOf(window)).c_str(), Narrow(TextOf(window)).c_str());
            PrintGeometry(window);
        }
        return 0;
    }
    if (argc < 3)
        return Usage();
    const std::wstring title = Widen(argv[2]);
    const DWORD timeoutMs = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10000;

    if (verb == "wait") {
        HWND window = nullptr;
        if (!WaitFor(title, timeoutMs, true, &window)) {
            std::fprintf(stderr, "window_probe: no window \"%s\"\n", argv[2]);
            return 1;
        }
        PrintGeometry(window);
        return 0;
    }
    if (verb == "gone") {
        if (!WaitFor(title, timeoutMs, false)) {
            std::fprintf(stderr, "window_probe: \"%s\" is still open\n", argv[2]);
            return 1;
        }
        return 0;
    }

    HWND window = FindTitled(title);
    if (!window) {
        std::fprintf(stderr, "window_probe: no window \"%s\"\n", argv[2]);
        return 1;
    }
    if (verb == "controls") {
        EnumChildWindows(
            window,
            [](HWND child, LPARAM) -> BOOL {
                const std::wstring cls = ClassOf(child);
                const LRESULT checked =
                    _wcsicmp(cls.c_str(), L"Button") == 0 ? SendMessageW(child, BM_GETCHECK, 0, 0) : 0;
                std::printf("%s|%s|%d\n", Narrow(cls).c_str(), Narrow(TextOf(child)).c_str(),
                            checked == BST_CHECKED ? 1 : 0);
                return TRUE;
            },
            0);
        return 0;
    }
    if (verb == "command" && argc > 3) {
        const WPARAM id = std::strtoul(argv[3], nullptr, 10);
        return PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0) ? 0 : 1;
    }
    if (verb == "close")
        return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    if (verb == "activate") {
        // Wine hands typed keys to the foreground window's focus, whichever
        // X window they were sent to.
        const ULONGLONG end = GetTickCount64() + 5000;
        while (GetForegroundWindow() != window) {
            SetForegroundWindow(window);
            if (GetTickCount64() >= end) {
                std::fprintf(stderr, "window_probe: \"%s\" does not come to the front\n", argv[2]);
                return 1;
            }
            Sleep(50);
        }
        return 0;
    }
    return Usage();
}
