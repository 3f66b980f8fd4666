#pragma once

#include <wx/app.h>

// Runs the main window; the program ends when that window closes.
class CMelodeckApp : public wxApp {
public:
    bool OnInit() override;
    // An error that escapes a command is shown and the program goes on, so
    // the settings are still written when it closes.
    bool OnExceptionInMainLoop() override;
};
