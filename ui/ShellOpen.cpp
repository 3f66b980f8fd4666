#include "ui/ShellOpen.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <utility>

namespace shell {
namespace {

Opener& CurrentOpener()
{
    static Opener opener;
    return opener;
}

bool PlatformOpen(const wxString& target, tShow show)
{
    // Anything with a scheme is an address for the browser; the rest is a
    // file, which must exist: the launcher would report success before
    // finding out it does not.
    if (target.Contains("://") || target.StartsWith("mailto:"))
        return wxLaunchDefaultBrowser(target);
    if (!wxFileName::FileExists(target))
        return false;
    return OpenDocument(target, show);
}

} // namespace

bool Open(const wxString& target, tShow show)
{
    const Opener& opener = CurrentOpener();
    return opener ? opener(target, show) : PlatformOpen(target, show);
}

Opener SetOpener(Opener opener)
{
    return std::exchange(CurrentOpener(), std::move(opener));
}

} // namespace shell
