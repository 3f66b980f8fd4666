/*
 * Derives the manual's name and place from the platform extension and the program's path, opens it
 * for Help Topics, and turns it into file URLs for the link targets.
 */
#include "ui/HelpFile.h"

#include "ui/ShellOpen.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>

namespace help_file {

wxString FileName()
{
    return "Help." + Extension();
}

wxString PathBeside(const wxString& programPath)
{
    if (programPath.empty())
        return FileName();
    wxFileName path(programPath);
    // Keeps the folder and swaps the whole file name: /opt/x/bin/prog gives /opt/x/bin/Help.html.
    path.SetFullName(FileName());
    return path.GetFullPath();
}

wxString ProgramPath()
{
    return wxStandardPaths::Get().GetExecutablePath();
}

bool ShowHelpTopics(wxWindow* parent, const wxString& programPath)
{
    if (shell::Open(Locate(programPath), shell::tShow::Maximised))
        return true;
    // Without an app object the caption stays empty.
    const wxString caption = wxTheApp ? wxTheApp->GetAppDisplayName() : wxString();
    wxMessageBox(wxString::Format("Could not launch %s.%s", "Help", Extension()), caption,
                 wxOK | wxICON_ERROR, parent);
    return false;
}

} // namespace help_file

namespace link_targets {
namespace {

wxString ManualSection(const wxString& anchor)
{
    wxFileName manual(help_file::Locate(help_file::ProgramPath()));
    // A relative result is made absolute against the current folder before it becomes a URL.
    manual.MakeAbsolute();
    return wxFileName::FileNameToURL(manual) + "#" + anchor;
}

} // namespace

wxString MakerWebSite()
{
    return ManualSection("updates");
}

wxString ProductUpdatePage()
{
    return ManualSection("updates");
}

} // namespace link_targets
