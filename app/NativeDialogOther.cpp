#include "app/NativeDialog.h"

// Every modal dialog here runs the toolkit's own loop.
bool EndNativeDialog(wxDialog&)
{
    return false;
}
