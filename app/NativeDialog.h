#pragma once

class wxDialog;

// Ends a modal dialog that runs the platform's own loop rather than the
// toolkit's (a message box on GTK), as if the user had cancelled it. False
// when the dialog is not of that kind or the platform offers no way.
bool EndNativeDialog(wxDialog& dialog);
