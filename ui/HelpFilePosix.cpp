#include "ui/HelpFile.h"

// No compiled-help tools exist here: the manual ships as HTML.
wxString help_file::Extension()
{
    return "html";
}
