#include "ui/NorvKeyboardCtrl.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <utility>

wxDEFINE_EVENT(EVT_NORV_KEY, wxThreadEvent);
wxDEFINE_EVENT(EVT_NORV_RELEASE_ALL, wxThreadEvent);
wxDEFINE_EVENT(EVT_NORV_PLAY_KEY, wxCommandEvent);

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

CNorvKeyboardCtrl::~CNorvKeyboardCtrl()
{
    if (HasCapture())
        ReleaseMouse();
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
    LayOutKeys();

    Bind(wxEVT_PAINT, &CNorvKeyboardCtrl::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &CNorvKeyboardCtrl::OnEraseBackground, this);
    Bind(wxEVT_SET_FOCUS, &CNorvKeyboardCtrl::OnSetFocus, this);
    Bind(wxEVT_KILL_FOCUS, &CNorvKeyboardCtrl::OnKillFocus, this);
    Bind(wxEVT_LEFT_DOWN, &CNorvKeyboardCtrl::OnLeftDown, this);
    Bind(wxEVT_LEFT_DCLICK, &CNorvKeyboardCtrl::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CNorvKeyboardCtrl::OnLeftUp, this);
    Bind(wxEVT_MOTION, &CNorvKeyboardCtrl::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CNorvKeyboardCtrl::OnCaptureLost, this);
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

// Black keys are centred on the line between the white keys they lie
// between: after C, D, F, G and A with the fixed range.
void CNorvKeyboardCtrl::LayOutKeys()
{
    shapes_.clear();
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
        shapes_.push_back({key, false, wxRect(keyArea_.x + left, keyArea_.y, w, h)});
        left += w;
    }

    left = IsBlackKey(firstKey_) ? -(b / 2) : w - b / 2;
    bool previousBlack = true;
    for (int key = firstKey_; key <= lastKey_; ++key) {
        if (IsBlackKey(key)) {
            shapes_.push_back({key, true, wxRect(keyArea_.x + left, keyArea_.y, 2 * (b / 2), hb)});
            left += w;
            previousBlack = true;
        } else {
            if (!previousBlack)
                left += w;
            previousBlack = false;
        }
    }
}

const CNorvKeyboardCtrl::tKeyShape* CNorvKeyboardCtrl::FindShape(int key) const
{
    for (const tKeyShape& shape : shapes_)
        if (shape.key == key)
            return &shape;
    return nullptr;
}

wxRect CNorvKeyboardCtrl::KeyRect(int key) const
{
    const tKeyShape* shape = FindShape(key);
    return shape ? shape->cell * keyArea_ : wxRect();
}

int CNorvKeyboardCtrl::KeyAt(const wxPoint& point) const
{
    if (!keyArea_.Contains(point))
        return -1;
    // The black keys come last and lie on top.
    for (auto it = shapes_.rbegin(); it != shapes_.rend(); ++it)
        if (it->cell.Contains(point))
            return it->key;
    return -1;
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
    for (const tKeyShape& shape : shapes_) {
        const wxRect& c = shape.cell;
        const bool held = keyStates_[shape.key] != 0;
        // A white key leaves its cell's last column grey, between it and the next.
        if (shape.black)
            DrawRect(c.x, c.y, c.x + c.width, c.y + c.height, held ? kHeld : kBlack);
        else
            DrawRect(c.x, c.y, c.x + c.width - 1, c.y + c.height, held ? kHeld : kWhite);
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

void CNorvKeyboardCtrl::OnLeftDown(wxMouseEvent& event)
{
    OnMouseDown(event);
    if (!IsEnabled())
        return;
    // Held while the button is, even when the pointer leaves the window.
    if (!HasCapture())
        CaptureMouse();
    PlayMouseKey(KeyAt(event.GetPosition()));
}

void CNorvKeyboardCtrl::OnMotion(wxMouseEvent& event)
{
    event.Skip();
    // Gliding: the key under the pointer takes over from the one held.
    if (HasCapture() && event.LeftIsDown())
        PlayMouseKey(KeyAt(event.GetPosition()));
}

void CNorvKeyboardCtrl::OnLeftUp(wxMouseEvent& event)
{
    event.Skip();
    StopPlaying();
}

void CNorvKeyboardCtrl::OnCaptureLost(wxMouseCaptureLostEvent&)
{
    // The capture is gone already; only the key remains to be let go.
    PlayMouseKey(-1);
}

void CNorvKeyboardCtrl::StopPlaying()
{
    PlayMouseKey(-1);
    if (HasCapture())
        ReleaseMouse();
}

void CNorvKeyboardCtrl::PlayMouseKey(int key)
{
    if (key == mouseKey_)
        return;
    const int previous = mouseKey_;
    // Changed first: whatever the handlers do, a release is sent only once.
    mouseKey_ = key;
    if (previous >= 0)
        SendPlay(previous, false);
    if (key >= 0)
        SendPlay(key, true);
}

void CNorvKeyboardCtrl::SendPlay(int key, bool pressed)
{
    wxCommandEvent event(EVT_NORV_PLAY_KEY, GetId());
    event.SetEventObject(this);
    event.SetInt(key);
    event.SetExtraLong(pressed ? 1 : 0);
    ProcessWindowEvent(event);
}

void CNorvKeyboardCtrl::OnKeyNotification(wxThreadEvent& event)
{
    SetKeyState(event.GetInt(), event.GetExtraLong());
}

void CNorvKeyboardCtrl::OnReleaseAllNotification(wxThreadEvent& event)
{
    // The window that holds the control may want to hear of it too.
    event.Skip();
    ReleaseAll();
}
