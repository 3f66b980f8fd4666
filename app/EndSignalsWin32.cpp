#include "app/EndSignals.h"

// Windows ends a session by closing the windows, which the main window
// already handles.
void CloseMainWindowOnEndSignals() {}

void RestoreEndSignals() {}
