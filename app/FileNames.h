#pragma once

#include <wx/string.h>

#include <filesystem>

// The one place where file names cross between the toolkit's strings and the
// file system. Both directions go the toolkit's way, through its file-name
// encoding (UTF-8 on GTK unless G_FILENAME_ENCODING says otherwise, UTF-16 on
// Windows), so any name the file dialogs offer or the system holds comes
// through unchanged and nothing throws.

// Empty when the name cannot be put in the file-name encoding; opening or
// writing that then fails as for any missing file.
std::filesystem::path ToPath(const wxString& name);
// For showing a path to the user.
wxString FromPath(const std::filesystem::path& path);
