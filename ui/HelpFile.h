#pragma once

#include <wx/string.h>

class wxWindow;

// The user manual, found beside the program or where it is installed, and the
// addresses the About box links to.
namespace help_file {

// "chm" on Windows; elsewhere the manual is plain HTML.
wxString Extension();

// "Help." + Extension().
wxString FileName();

// The manual beside the program whose own file is programPath; only the file
// name (relative to the current folder) when that path is not known.
wxString PathBeside(const wxString& programPath);

// The manual of the program whose own file is programPath: beside it, as in
// the build tree; else where the platform installs documentation, when it is
// there; else the path beside it, for the error to name.
wxString Locate(const wxString& programPath);

// The running program's own file.
wxString ProgramPath();

// Help Topics: opens the manual that Locate finds, maximised where the
// platform takes a show state; when that fails, says so in an error box ("Could not launch Help.html") and
// returns false.
bool ShowHelpTopics(wxWindow* parent, const wxString& programPath);

} // namespace help_file

// The two link targets, kept here together. The project has no web site yet,
// so both open the manual's "Updates" section.
namespace link_targets {

wxString MakerWebSite();
wxString ProductUpdatePage();

} // namespace link_targets
