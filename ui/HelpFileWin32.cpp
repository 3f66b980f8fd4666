#include "ui/HelpFile.h"

wxString help_file::Extension()
{
    return "chm";
}
