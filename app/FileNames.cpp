/*
 * Converts file names between the toolkit's strings and filesystem paths, both ways through the
 * text module.
 */
#include "app/FileNames.h"

#include "sys/Text.h"

std::filesystem::path ToPath(const wxString& name)
{
    return text::PathFromWide(name.ToStdWstring());
}

wxString FromPath(const std::filesystem::path& path)
{
    return wxString(text::PathShown(path));
}
