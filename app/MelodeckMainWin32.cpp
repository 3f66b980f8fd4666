#include <wx/app.h>

// A Windows GUI program starts at WinMain and has no console to print
// --version on; wxWidgets' own entry is all it needs.
wxIMPLEMENT_WXWIN_MAIN
