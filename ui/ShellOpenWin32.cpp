#include "ui/ShellOpen.h"

#include <windows.h>
// windows.h first: the shell's header builds on it.
#include <shellapi.h>

// The shell's "open" with the show state asked for: the toolkit's launcher
// names no verb and always shows the window as the handler's default.
bool shell::OpenDocument(const wxString& path, tShow show)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Failures are reported by the caller, in its own words.
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = path.wc_str();
    info.nShow = show == tShow::Maximised ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info))
        return false;
    // Above 32 is success, as ShellExecute counts it.
    return reinterpret_cast<INT_PTR>(info.hInstApp) > 32;
}
