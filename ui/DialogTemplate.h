#pragma once

#include <wx/dialog.h>
#include <wx/font.h>

// The font every dialog layout is measured in: an 8-point "MS Shell Dlg", or
// Liberation Sans 8 pt, which has the same base units, where that face is
// missing. The main window uses it too.
wxFont DialogTemplateFont();

// A modal dialog built from a template in dialog units: fixed size, caption,
// close box, and no help (F1 is swallowed). Subclasses create their controls
// with DialogRect positions after CreateFromTemplate.
class CTemplateDialog : public wxDialog {
public:
    bool CreateFromTemplate(wxWindow* parent, int resourceId, const wxString& caption, int width, int height);

    // Dialog units of the dialog's font to pixels.
    wxRect DialogRect(int x, int y, int width, int height) const;

protected:
    // Enter presses this button wherever the focus is, unless the focus is on
    // another push button: the template's default button.
    void SetTemplateDefault(wxWindow* button) { defaultButton_ = button; }

private:
    void OnCharHook(wxKeyEvent& event);
    void OnHelp(wxHelpEvent& event);

    wxWindow* defaultButton_ = nullptr;
};
