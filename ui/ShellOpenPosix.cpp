#include "ui/ShellOpen.h"

#include <wx/utils.h>

// Desktop launchers (xdg-open and the like) take no show state: the window
// opens as the desktop places it.
bool shell::OpenDocument(const wxString& path, tShow)
{
    return wxLaunchDefaultApplication(path);
}
