#include "ui/DialogTemplate.h"

#include <wx/fontenum.h>

wxFont DialogTemplateFont()
{
    // The toolkit substitutes an unknown face silently, so ask first.
    const wxString face =
        wxFontEnumerator::IsValidFacename("MS Shell Dlg") ? "MS Shell Dlg" : "Liberation Sans";
    return wxFont(wxFontInfo(8).FaceName(face));
}
