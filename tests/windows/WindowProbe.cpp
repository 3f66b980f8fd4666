// Looks at the top-level windows of the desktop it runs on, for the script
// that drives Melodeck.exe under Wine: a shell cannot see inside Wine's
// virtual desktop, which X shows as one window.
//
//   window_probe wait TITLE [MS]     wait for a visible window with that title;
//                                    prints "window X Y W H client W H"
//   window_probe gone TITLE [MS]     wait until no visible window has that title
//   window_probe controls TITLE      one line per child: "class|text|checked",
//                                    line breaks in the text as spaces
//   window_probe items TITLE         one line per entry of the window's combo
//                                    boxes: "index|text|selected"
//   window_probe child TITLE ID      where the control with that id lies on
//                                    the desktop: "child X Y W H"
//   window_probe close TITLE         post WM_CLOSE, as the close button does
//   window_probe activate TITLE      bring the window to the front, so that
//                                    keys typed next go to it
//   window_probe type TITLE KEY...   bring the window to the front and type
//                                    keys: "alt+f", "o", "Down", "Return",
//                                    "Escape"
//   window_probe list                every visible top-level window
//   window_probe started LOG VERB DOC
//                                    stands in for a document's handler: adds
//                                    "VERB SHOW DOC" to the file LOG, SHOW
//                                    being the show state it was started with
//                                    (-1 when none was given)
//
// Exit status 0 on success, 1 when the window never came (or never went), 2
// on a usage error.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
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

// Wine hands typed keys to the foreground window's focus, whichever X window
// they were sent to.
bool BringToFront(HWND window)
{
    const ULONGLONG end = GetTickCount64() + 5000;
    while (GetForegroundWindow() != window) {
        SetForegroundWindow(window);
        if (GetTickCount64() >= end)
            return false;
        Sleep(50);
    }
    return true;
}

WORD KeyCode(const std::string& name)
{
    static const struct {
        const char* name;
        WORD key;
    } kNamed[] = {{"alt", VK_MENU},      {"ctrl", VK_CONTROL}, {"shift", VK_SHIFT}, {"Return", VK_RETURN},
                  {"Escape", VK_ESCAPE}, {"Tab", VK_TAB},      {"Down", VK_DOWN},   {"Up", VK_UP},
                  {"Left", VK_LEFT},     {"Right", VK_RIGHT},  {"space", VK_SPACE}};
    for (const auto& named : kNamed)
        if (name == named.name)
            return named.key;
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return static_cast<WORD>(std::toupper(static_cast<unsigned char>(name[0])));
    return 0;
}

// "alt+f": every key of the chord down in order, then up in reverse.
bool TypeChord(const std::string& chord)
{
    std::vector<WORD> codes;
    for (size_t start = 0;;) {
        const size_t plus = chord.find('+', start);
        const WORD code = KeyCode(chord.substr(start, plus == std::string::npos ? plus : plus - start));
        if (!code)
            return false;
        codes.push_back(code);
        if (plus == std::string::npos)
            break;
        start = plus + 1;
    }
    std::vector<INPUT> inputs;
    for (WORD code : codes) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = code;
        inputs.push_back(input);
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = *it;
        input.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

// The descendant with that control id, at any depth: the toolkit puts the
// controls on a panel inside the frame.
HWND FindControl(HWND window, int id)
{
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            if (GetDlgCtrlID(child) != s->id)
                return TRUE;
            s->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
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
    std::fprintf(stderr,
                 "usage: window_probe wait|gone|controls|items|child|close|activate|type|list|started "
                 "[TITLE [ARG...]]\n");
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
    if (verb == "started") {
        if (argc < 5)
            return Usage();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        GetStartupInfoW(&startup);
        const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;
        FILE* log = _wfopen(Widen(argv[2]).c_str(), L"ab");
        if (!log)
            return 1;
        std::fprintf(log, "%s %d %s\n", argv[3], show, argv[4]);
        return std::fclose(log) == 0 ? 0 : 1;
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
                // One line per control: a caption's line breaks become spaces.
                std::wstring text = TextOf(child);
                for (wchar_t& c : text)
                    if (c == L'\r' || c == L'\n')
                        c = L' ';
                std::printf("%s|%s|%d\n", Narrow(cls).c_str(), Narrow(text).c_str(),
                            checked == BST_CHECKED ? 1 : 0);
                return TRUE;
            },
            0);
        return 0;
    }
    if (verb == "items") {
        EnumChildWindows(
            window,
            [](HWND child, LPARAM) -> BOOL {
                if (_wcsicmp(ClassOf(child).c_str(), L"ComboBox") != 0)
                    return TRUE;
                // Wine and Windows carry these across processes: the text
                // comes back through the message's buffer.
                const LRESULT count = SendMessageW(child, CB_GETCOUNT, 0, 0);
                const LRESULT selected = SendMessageW(child, CB_GETCURSEL, 0, 0);
                for (LRESULT i = 0; i < count; ++i) {
                    const LRESULT length = SendMessageW(child, CB_GETLBTEXTLEN, i, 0);
                    if (length < 0)
                        continue;
                    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
                    SendMessageW(child, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
                    text.resize(wcslen(text.c_str()));
                    std::printf("%ld|%s|%d\n", static_cast<long>(i), Narrow(text).c_str(),
                                i == selected ? 1 : 0);
                }
                return TRUE;
            },
            0);
        return 0;
    }
    if (verb == "child") {
        HWND child = argc > 3 ? FindControl(window, std::atoi(argv[3])) : nullptr;
        if (!child) {
            std::fprintf(stderr, "window_probe: \"%s\" has no control %s\n", argv[2],
                         argc > 3 ? argv[3] : "");
            return argc > 3 ? 1 : Usage();
        }
        RECT r{};
        GetWindowRect(child, &r);
        std::printf("child %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        return 0;
    }
    if (verb == "close")
        return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
    if (verb == "type") {
        // Typed as a keyboard types it, into the window brought to the front:
        // the toolkit reads some keys (Escape) through a keyboard hook, which
        // sees no posted key messages, and an X key event may land in
        // whatever window Wine thinks is in front.
        if (!BringToFront(window)) {
            std::fprintf(stderr, "window_probe: \"%s\" does not come to the front\n", argv[2]);
            return 1;
        }
        for (int i = 3; i < argc; ++i) {
            if (!TypeChord(argv[i])) {
                std::fprintf(stderr, "window_probe: cannot type \"%s\"\n", argv[i]);
                return 1;
            }
            // Time for a menu to open before the next key.
            Sleep(150);
        }
        return 0;
    }
    if (verb == "activate") {
        if (!BringToFront(window)) {
            std::fprintf(stderr, "window_probe: \"%s\" does not come to the front\n", argv[2]);
            return 1;
        }
        return 0;
    }
    return Usage();
}
