#include "ui/NorvKeyboardCtrl.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <utility>

wxDEFINE_EVENT(EVT_NORV_KEY, wxThreadEvent);
wxDEFINE_EVENT(EVT_NORV_RELEASE_ALL, wxThreadEvent);

const wxColour CNorvKeyboardCtrl::kBackground(192, 192, 192);
const wxColour CNorvKeyboardCtrl::kHeld(64, 128, 192);

namespace {
const wxColour kBlack(0, 0, 0);
const wxColour kWhite(255, 255, 255);
} // namespace

CNorvKeyboardCtrl::CNorvKeyboardCtrl()
{
    InitKeys();
}

CNorvKeyboardCtrl::CNorvKeyboardCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                     long style)
{
    InitKeys();
    Create(parent, id, pos, size, style);
}

void CNorvKeyboardCtrl::InitKeys()
{
    if (firstKey_ > lastKey_)
        std::swap(firstKey_, lastKey_);
    whiteCount_ = 0;
    for (int key = firstKey_; key <= lastKey_; ++key) {
        keyStates_[key] = 0;
        if (!IsBlackKey(key))
            ++whiteCount_;
    }
}

bool CNorvKeyboardCtrl::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                               long style)
{
    // Painting covers every pixel, so the toolkit must not erase first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (!wxWindow::Create(parent, id, pos, size, style | wxWANTS_CHARS | wxBORDER_NONE, "CNorvKeyboardCtrl"))
        return false;

    // The key area is fixed here once; later size changes are not followed.
    const wxSize client = GetClientSize();
    const int width = std::max(client.x, 0);
    const int height = std::max(client.y, 0);
    const int keyWidth = whiteCount_ > 0 ? width / whiteCount_ * whiteCount_ : 0;
    keyArea_ = wxRect(0, 0, keyWidth, height);
    if (keyWidth > 0 && height > 0)
        image_.Create(keyWidth, height, false);

    Bind(wxEVT_PAINT, &CNorvKeyboardCtrl::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &CNorvKeyboardCtrl::OnEraseBackground, this);
    Bind(wxEVT_SET_FOCUS, &CNorvKeyboardCtrl::OnSetFocus, this);
    Bind(wxEVT_KILL_FOCUS, &CNorvKeyboardCtrl::OnKillFocus, this);
    Bind(wxEVT_LEFT_DOWN, &CNorvKeyboardCtrl::OnMouseDown, this);
    Bind(wxEVT_RIGHT_DOWN, &CNorvKeyboardCtrl::OnMouseDown, this);
    Bind(wxEVT_MIDDLE_DOWN, &CNorvKeyboardCtrl::OnMouseDown, this);
    Bind(EVT_NORV_KEY, &CNorvKeyboardCtrl::OnKeyNotification, this);
    Bind(EVT_NORV_RELEASE_ALL, &CNorvKeyboardCtrl::OnReleaseAllNotification, this);

    Redraw();
    return true;
}

bool CNorvKeyboardCtrl::IsBlackKey(int key)
{
    // Pitch class counted from A: A#, C#, D#, F#, G#.
    switch (((key % 12) + 12) % 12) {
    case 1:
    case 4:
    case 6:
    case 9:
    case 11:
        return true;
    default:
        return false;
    }
}

void CNorvKeyboardCtrl::PostKeyState(int key, long state)
{
    auto* event = new wxThreadEvent(EVT_NORV_KEY);
    event->SetInt(key);
    event->SetExtraLong(state);
    wxQueueEvent(this, event);
}

void CNorvKeyboardCtrl::PostReleaseAll()
{
    wxQueueEvent(this, new wxThreadEvent(EVT_NORV_RELEASE_ALL));
}

void CNorvKeyboardCtrl::Post(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (message == kKeyStateMessage) {
        // A number no int holds cannot be one of our keys.
        const int key = wParam <= static_cast<uintptr_t>(kLastKey) ? static_cast<int>(wParam) : -1;
        PostKeyState(key, static_cast<long>(lParam));
    } else if (message == kReleaseAllKeysMessage) {
        PostReleaseAll();
    }
}

void CNorvKeyboardCtrl::SetKeyState(int key, long state)
{
    // A key outside the octave would never be drawn; keeping it out of the
    // table also keeps stray numbers from growing it.
    if (key < firstKey_ || key > lastKey_)
        return;
    const auto value = static_cast<int32_t>(static_cast<unsigned long>(state) & 0xFF);
    if (keyStates_[key] == value)
        return;
    keyStates_[key] = value;
    Redraw(KeyRect(key));
}

void CNorvKeyboardCtrl::ReleaseAll()
{
    wxRect changed;
    for (int key = firstKey_; key <= lastKey_; ++key) {
        if (keyStates_[key] != 0)
            changed.Union(KeyRect(key));
        keyStates_[key] = 0;
    }
    if (!changed.IsEmpty())
        Redraw(changed);
}

// The pixels of one key, as DrawKeys lays them out, in client coordinates.
wxRect CNorvKeyboardCtrl::KeyRect(int key) const
{
    const int n = whiteCount_;
    if (n <= 0)
        return {};
    const int w = keyArea_.width / n;
    const int b = (w + 1) / 2;
    const int hb = (3 * keyArea_.height + 2) / 5;
    int whiteLeft = 0;
    int blackLeft = IsBlackKey(firstKey_) ? -(b / 2) : w - b / 2;
    bool previousBlack = true;
    for (int k = firstKey_; k <= lastKey_; ++k) {
        if (IsBlackKey(k)) {
            if (k == key)
                return wxRect(keyArea_.x + blackLeft, keyArea_.y, 2 * (b / 2), hb) * wxRect(keyArea_);
            blackLeft += w;
            previousBlack = true;
        } else {
            if (k == key)
                return wxRect(keyArea_.x + whiteLeft, keyArea_.y, w, keyArea_.height);
            whiteLeft += w;
            if (!previousBlack)
                blackLeft += w;
            previousBlack = false;
        }
    }
    return {};
}

bool CNorvKeyboardCtrl::IsKeyHeld(int key) const
{
    const auto it = keyStates_.find(key);
    return it != keyStates_.end() && it->second != 0;
}

void CNorvKeyboardCtrl::Redraw(const wxRect& changed)
{
    if (image_.IsOk()) {
        FillRect(0, 0, keyArea_.width, keyArea_.height, kBackground);
        DrawKeys();
        if (focus_ != 0)
            DrawFocusFrame(keyArea_.x + 2, keyArea_.y + 2, keyArea_.GetRight() + 1 - 2 - 1,
                           keyArea_.GetBottom() + 1 - 2);
        bitmap_ = wxBitmap(image_);
    }
    // Only what changed goes to the screen: a held key repaints that key.
    if (changed.IsEmpty())
        Refresh(false);
    else
        Refresh(false, &changed);
}

void CNorvKeyboardCtrl::DrawKeys()
{
    const int n = whiteCount_;
    if (n <= 0)
        return;
    const int w = keyArea_.width / n;
    const int h = keyArea_.height;
    const int b = (w + 1) / 2;
    const int hb = (3 * h + 2) / 5;

    int left = 0;
    for (int key = firstKey_; key <= lastKey_; ++key) {
        if (IsBlackKey(key))
            continue;
        DrawRect(left, 0, left + w - 1, h, keyStates_[key] != 0 ? kHeld : kWhite);
        left += w;
    }

    left = IsBlackKey(firstKey_) ? -(b / 2) : w - b / 2;
    bool previousBlack = true;
    for (int key = firstKey_; key <= lastKey_; ++key) {
        if (IsBlackKey(key)) {
            DrawRect(left, 0, left + 2 * (b / 2), hb, keyStates_[key] != 0 ? kHeld : kBlack);
            left += w;
            previousBlack = true;
        } else {
            if (!previousBlack)
                left += w;
            previousBlack = false;
        }
    }
}

void CNorvKeyboardCtrl::FillRect(int left, int top, int right, int bottom, const wxColour& colour)
{
    // Clipped to the image, so no rectangle can reach outside the buffer.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, image_.GetWidth());
    bottom = std::min(bottom, image_.GetHeight());
    unsigned char* data = image_.GetData();
    const int stride = image_.GetWidth() * 3;
    for (int y = top; y < bottom; ++y) {
        unsigned char* p = data + y * stride + left * 3;
        for (int x = left; x < right; ++x) {
            *p++ = colour.Red();
            *p++ = colour.Green();
            *p++ = colour.Blue();
        }
    }
}

void CNorvKeyboardCtrl::DrawRect(int left, int top, int right, int bottom, const wxColour& fill)
{
    // A one-pixel black outline with the fill inside; right and bottom are
    // exclusive, as with the platform's rectangle call.
    if (right - left < 1 || bottom - top < 1)
        return;
    FillRect(left, top, right, bottom, kBlack);
    FillRect(left + 1, top + 1, right - 1, bottom - 1, fill);
}

void CNorvKeyboardCtrl::DrawFocusFrame(int left, int top, int right, int bottom)
{
    if (right - left < 1 || bottom - top < 1)
        return;
    const int width = image_.GetWidth();
    const int height = image_.GetHeight();
    unsigned char* data = image_.GetData();
    // The dotted inverting frame: every other pixel of the one-pixel border,
    // on a checkerboard anchored at the control's origin.
    auto invert = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= width || y >= height || (x + y) % 2 != 0)
            return;
        unsigned char* p = data + (y * width + x) * 3;
        p[0] = static_cast<unsigned char>(255 - p[0]);
        p[1] = static_cast<unsigned char>(255 - p[1]);
        p[2] = static_cast<unsigned char>(255 - p[2]);
    };
    for (int x = left; x < right; ++x) {
        invert(x, top);
        if (bottom - 1 != top)
            invert(x, bottom - 1);
    }
    for (int y = top + 1; y < bottom - 1; ++y) {
        invert(left, y);
        if (right - 1 != left)
            invert(right - 1, y);
    }
}

void CNorvKeyboardCtrl::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    if (bitmap_.IsOk())
        dc.DrawBitmap(bitmap_, keyArea_.x, keyArea_.y, false);
    // The columns cut off the key area would otherwise show whatever the
    // toolkit left there; give them the window's face colour, as the dialog
    // behind the control would.
    const wxSize client = GetClientSize();
    if (client.x > keyArea_.width) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour()));
        dc.DrawRectangle(keyArea_.width, 0, client.x - keyArea_.width, client.y);
    }
}

void CNorvKeyboardCtrl::OnEraseBackground(wxEraseEvent&) {}

void CNorvKeyboardCtrl::OnSetFocus(wxFocusEvent& event)
{
    event.Skip();
    focus_ = 1;
    Redraw();
}

void CNorvKeyboardCtrl::OnKillFocus(wxFocusEvent& event)
{
    event.Skip();
    focus_ = 0;
    Redraw();
}

void CNorvKeyboardCtrl::OnMouseDown(wxMouseEvent& event)
{
    if (IsEnabled())
        SetFocus();
    event.Skip();
}

void CNorvKeyboardCtrl::OnKeyNotification(wxThreadEvent& event)
{
    SetKeyState(event.GetInt(), event.GetExtraLong());
}

void CNorvKeyboardCtrl::OnReleaseAllNotification(wxThreadEvent&)
{
    ReleaseAll();
}
