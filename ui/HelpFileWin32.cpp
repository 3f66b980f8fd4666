#include "ui/HelpFile.h"

wxString help_file::Extension()
{
    return "chm";
}

// The installer puts the manual beside the program.
wxString help_file::Locate(const wxString& programPath)
{
    return PathBeside(programPath);
}
