#include "ui/DialogTemplate.h"

wxFont DialogTemplateFont()
{
    // "MS Shell Dlg" is no installed font but an alias that GDI resolves
    // through the font substitutes in the registry, so a list of installed
    // faces need not name it; Windows has no Liberation Sans to fall back to.
    return wxFont(wxFontInfo(8).FaceName("MS Shell Dlg"));
}
