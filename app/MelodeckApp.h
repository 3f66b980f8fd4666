#pragma once

#include <wx/app.h>

// Runs the main window; the program ends when that window closes.
class CMelodeckApp : public wxApp {
public:
    bool OnInit() override;
};
