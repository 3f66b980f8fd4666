#pragma once

#include <wx/button.h>

// A push button that shows only an icon and keeps the template's size even
// where the toolkit's own padding would leave no room for a 16 x 16 icon.
class CIconButton : public wxButton {
public:
    CIconButton(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size);

private:
    // Platform part: drops the toolkit's padding where it has any.
    void MakeCompact();
};
