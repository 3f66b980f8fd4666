#pragma once

#include <wx/control.h>
#include <wx/dc.h>

// A text that is a link: underlined in link colours, with a hand cursor. It
// takes the focus when clicked and opens its target through the platform's
// "open" when clicked or when Space is released while it has the focus;
// from then on it shows the visited colour.
//
// The window is the text's extent plus one pixel on every side, where the
// focus frame is drawn; the control keeps its top-left corner and follows its
// text's size whenever the text changes.
class CHyperLinkCtrl : public wxControl {
public:
    static const wxColour kLinkColour;
    static const wxColour kVisitedColour;

    CHyperLinkCtrl();
    // pos is where the text starts, as a static text's would.
    CHyperLinkCtrl(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos);
    bool Create(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& pos);

    void SetURL(const wxString& target) { target_ = target; }
    const wxString& GetURL() const { return target_; }
    bool IsVisited() const { return visited_ != 0; }
    bool HasFocusFrame() const { return focus_ != 0; }
    // Where the text is drawn, in the parent's client coordinates.
    wxRect GetTextRect() const;

    void SetLabel(const wxString& text) override;
    bool AcceptsFocusFromKeyboard() const override { return false; }

    void OpenLink();
    // Paints the control's client area into dc.
    void Draw(wxDC& dc);

protected:
    wxSize DoGetBestClientSize() const override;

private:
    wxFont LinkFont() const;
    wxSize TextExtent() const;
    void FitToText();

    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);

    wxString target_;
    int32_t focus_ = 0;
    int32_t visited_ = 0;
    wxPoint textOrigin_;
};
