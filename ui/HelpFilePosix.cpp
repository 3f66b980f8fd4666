#include "ui/HelpFile.h"

#include <wx/filename.h>

// No compiled-help tools exist here: the manual ships as HTML.
wxString help_file::Extension()
{
    return "html";
}

wxString help_file::Locate(const wxString& programPath)
{
    const wxString beside = PathBeside(programPath);
    if (programPath.empty() || wxFileName::FileExists(beside))
        return beside;
    // Installed, the manual is documentation, MELODECK_DOCDIR_FROM_BINDIR
    // away from the program whatever the prefix (/usr, /usr/local, ~/.local).
    wxFileName installed(wxFileName(programPath).GetPath() + "/" + MELODECK_DOCDIR_FROM_BINDIR + "/",
                         FileName());
    installed.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    return installed.FileExists() ? installed.GetFullPath() : beside;
}
