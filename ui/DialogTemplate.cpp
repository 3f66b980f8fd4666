#include "ui/DialogTemplate.h"

#include <wx/button.h>

bool CTemplateDialog::CreateFromTemplate(wxWindow* parent, int resourceId, const wxString& caption, int width,
                                         int height)
{
    SetFont(DialogTemplateFont());
    if (!wxDialog::Create(parent, resourceId, caption, wxDefaultPosition, wxDefaultSize,
                          wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX))
        return false;
    SetClientSize(DialogRect(0, 0, width, height).GetSize());
    // Placed here rather than left to the window manager, so that the
    // dialog's idea of where it is stays true from the start.
    CentreOnParent();
    Bind(wxEVT_CHAR_HOOK, &CTemplateDialog::OnCharHook, this);
    Bind(wxEVT_HELP, &CTemplateDialog::OnHelp, this);
    return true;
}

wxRect CTemplateDialog::DialogRect(int x, int y, int width, int height) const
{
    return wxRect(ConvertDialogToPixels(wxPoint(x, y)), ConvertDialogToPixels(wxSize(width, height)));
}

void CTemplateDialog::OnCharHook(wxKeyEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_F1:
        return;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: {
        if (!defaultButton_ || !defaultButton_->IsEnabled())
            break;
        // A focused push button takes Enter itself, as a click.
        const wxWindow* focus = FindFocus();
        if (focus && focus != defaultButton_ && dynamic_cast<const wxButton*>(focus))
            break;
        wxCommandEvent click(wxEVT_BUTTON, defaultButton_->GetId());
        click.SetEventObject(defaultButton_);
        defaultButton_->ProcessWindowEvent(click);
        return;
    }
    default:
        break;
    }
    event.Skip();
}

void CTemplateDialog::OnHelp(wxHelpEvent&)
{
    // No context help: the request is consumed and nothing is shown.
}
