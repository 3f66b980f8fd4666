/*
 * Creates an exact-fit button with no label, strips the platform padding, then sets the template
 * size again.
 */
#include "ui/IconButton.h"

CIconButton::CIconButton(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxButton(parent, id, wxEmptyString, pos, size, wxBU_EXACTFIT)
{
    MakeCompact();
    SetSize(size);
}
