/*
 * Paints its label underlined in the parent's font on the parent's background, and sizes itself to
 * that text plus a one-pixel margin, keeping the window's corner one pixel up and left of the text
 * origin through Create and SetLabel. A left-button release or Space opens the target and sets
 * visited; focus changes toggle the frame, and each change repaints through Draw.
 */
#include "ui/HyperLinkCtrl.h"

#include "ui/HelpFile.h"
#include "ui/ShellOpen.h"

#include <wx/dcclient.h>
#include <wx/renderer.h>

#include <algorithm>

const wxColour CHyperLinkCtrl::kLinkColour(0, 0, 204);
const wxColour CHyperLinkCtrl::kVisitedColour(85, 26, 139);

namespace {
// Room for the focus frame around the text.
constexpr int kFrame = 1;
} // namespace

// Each control starts with the maker link target until SetURL replaces it.
CHyperLinkCtrl::CHyperLinkCtrl() : target_(link_targets::MakerWebSite()) {}

CHyperLinkCtrl::CHyperLinkCtrl(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos)
    : CHyperLinkCtrl()
{
    Create(parent, id, text, pos);
}

bool CHyperLinkCtrl::Create(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos)
{
    textOrigin_ = pos;
    // The 1 x 1 size is a placeholder that FitToText replaces once the label is set.
    if (!wxControl::Create(parent, id, pos - wxPoint(kFrame, kFrame), wxSize(1, 1), wxBORDER_NONE))
        return false;
    // The parent's background shows through the text.
    SetBackgroundColour(parent->GetBackgroundColour());
    SetCursor(wxCursor(wxCURSOR_HAND));
    wxControl::SetLabel(text);
    FitToText();

    Bind(wxEVT_PAINT, &CHyperLinkCtrl::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CHyperLinkCtrl::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CHyperLinkCtrl::OnLeftUp, this);
    Bind(wxEVT_KEY_UP, &CHyperLinkCtrl::OnKeyUp, this);
    Bind(wxEVT_SET_FOCUS, &CHyperLinkCtrl::OnSetFocus, this);
    Bind(wxEVT_KILL_FOCUS, &CHyperLinkCtrl::OnKillFocus, this);
    return true;
}

wxRect CHyperLinkCtrl::GetTextRect() const
{
    return wxRect(textOrigin_, TextExtent());
}

void CHyperLinkCtrl::SetLabel(const wxString& text)
{
    wxControl::SetLabel(text);
    FitToText();
    Refresh();
}

wxFont CHyperLinkCtrl::LinkFont() const
{
    wxFont font = GetParent() ? GetParent()->GetFont() : GetFont();
    font.SetUnderlined(true);
    return font;
}

wxSize CHyperLinkCtrl::TextExtent() const
{
    const wxFont font = LinkFont();
    int width = 0;
    int height = 0;
    GetTextExtent(GetLabel(), &width, &height, nullptr, nullptr, &font);
    // An empty label is clamped to 1 x 1, so with the margin the window is at least 3 x 3.
    return wxSize(std::max(width, 1), std::max(height, 1));
}

wxSize CHyperLinkCtrl::DoGetBestClientSize() const
{
    return TextExtent() + wxSize(2 * kFrame, 2 * kFrame);
}

void CHyperLinkCtrl::FitToText()
{
    // Example: origin (10, 20) and a 40 x 13 text give a window at (9, 19) sized 42 x 15.
    SetSize(wxRect(textOrigin_ - wxPoint(kFrame, kFrame), DoGetBestClientSize()));
}

void CHyperLinkCtrl::OpenLink()
{
    // What the handler makes of the target is its own affair.
    shell::Open(target_);
    // Set whatever shell::Open returns, so a failed open still shows the visited colour.
    visited_ = 1;
    Refresh();
}

void CHyperLinkCtrl::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    Draw(dc);
}

void CHyperLinkCtrl::Draw(wxDC& dc)
{
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(LinkFont());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(visited_ ? kVisitedColour : kLinkColour);
    dc.DrawText(GetLabel(), kFrame, kFrame);
    // The frame outlines the whole client area, the margin around the text.
    if (focus_)
        wxRendererNative::Get().DrawFocusRect(this, dc, wxRect(GetClientSize()));
}

void CHyperLinkCtrl::OnLeftDown(wxMouseEvent& event)
{
    SetFocus();
    Refresh();
    event.Skip();
}

void CHyperLinkCtrl::OnLeftUp(wxMouseEvent& event)
{
    // Any left-button release the control receives opens the link, whether or not the press began
    // on it.
    OpenLink();
    event.Skip();
}

void CHyperLinkCtrl::OnKeyUp(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_SPACE)
        OpenLink();
    event.Skip();
}

void CHyperLinkCtrl::OnSetFocus(wxFocusEvent& event)
{
    event.Skip();
    focus_ = 1;
    Refresh();
}

void CHyperLinkCtrl::OnKillFocus(wxFocusEvent& event)
{
    event.Skip();
    focus_ = 0;
    Refresh();
}
