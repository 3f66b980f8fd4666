#pragma once

#include <wx/string.h>

#include <filesystem>

// Where file names cross between the toolkit's strings and the file system,
// through the one text module: UTF-8 names on POSIX, UTF-16 on Windows,
// whatever the locale, so any name the file dialogs offer comes through
// unchanged and nothing throws.

// Empty when the name cannot be put in the system's form (a lone surrogate); opening or
// writing that then fails as for any missing file.
std::filesystem::path ToPath(const wxString& name);
// For showing a path to the user.
wxString FromPath(const std::filesystem::path& path);
