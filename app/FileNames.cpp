#include "app/FileNames.h"

#include <wx/strconv.h>

std::filesystem::path ToPath(const wxString& name)
{
    // A narrow buffer where the system's names are bytes, a wide string where
    // they are UTF-16: either way the path's own character type.
    const auto native = name.fn_str();
    const auto* text = static_cast<const std::filesystem::path::value_type*>(native);
    if (!text)
        return {};
    return std::filesystem::path(text);
}

wxString FromPath(const std::filesystem::path& path)
{
    wxString shown(path.c_str(), *wxConvFileName);
    // Bytes that are not in the file-name encoding still get shown somehow.
    if (shown.empty() && !path.empty())
        shown = wxString(path.c_str(), wxConvWhateverWorks);
    return shown;
}
