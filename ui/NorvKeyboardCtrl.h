#pragma once

#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/image.h>
#include <wx/window.h>

#include "engine/KeyNotifyTarget.h"

#include <cstdint>
#include <map>
#include <vector>

// The engine's key notifications as they travel to the keyboard: posted from
// any thread with wxQueueEvent, delivered on the UI thread in posting order.
// EVT_NORV_KEY carries the key number in GetInt() and the state word in
// GetExtraLong(); EVT_NORV_RELEASE_ALL carries nothing.
wxDECLARE_EVENT(EVT_NORV_KEY, wxThreadEvent);
wxDECLARE_EVENT(EVT_NORV_RELEASE_ALL, wxThreadEvent);
// A key played with the mouse, sent up to the parents at once: GetInt() is
// the key number, GetExtraLong() 1 for pressed and 0 for released. Every
// press is followed by its release.
wxDECLARE_EVENT(EVT_NORV_PLAY_KEY, wxCommandEvent);

// One octave of a piano keyboard, C to B, showing which keys are held. It
// shows only what it is told: a key played with the left mouse button (press,
// glide from key to key, release) is sent up as EVT_NORV_PLAY_KEY, and shows
// held once the engine says so. Drawing goes into an off-screen pixel buffer
// so that every pixel is the same on every platform; painting copies that
// buffer and never erases.
class CNorvKeyboardCtrl : public wxWindow, public iKeyNotifyTarget {
public:
    static constexpr int kFirstKey = 51; // C of octave 4 (MIDI 60)
    static constexpr int kLastKey = 62;  // B (MIDI 71)
    static const wxColour kBackground;
    static const wxColour kHeld;

    CNorvKeyboardCtrl();
    CNorvKeyboardCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                      long style = 0);
    // A window may not go while it holds the mouse.
    ~CNorvKeyboardCtrl() override;
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style = 0);

    static bool IsBlackKey(int key);

    // Thread-safe: queue a notification for the UI thread.
    void PostKeyState(int key, long state);
    void PostReleaseAll();
    // The engine's notifications: kKeyStateMessage and kReleaseAllKeysMessage
    // are queued as the events above; anything else is dropped.
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // UI thread: apply a notification at once. Only the low byte of state
    // counts; keys outside the octave are ignored. Only a change repaints,
    // and only the keys it touches.
    void SetKeyState(int key, long state);
    void ReleaseAll();
    // Where a key is drawn, in client coordinates; empty outside the octave.
    wxRect KeyRect(int key) const;
    // The key under a point in client coordinates (a black key where it lies
    // over a white one); -1 for none.
    int KeyAt(const wxPoint& point) const;
    bool IsKeyHeld(int key) const;
    // The key the mouse holds, -1 for none.
    int GetMouseKey() const { return mouseKey_; }
    // Lets go of the key the mouse holds (sending its release) and of the
    // mouse, as when the window loses the user's attention.
    void StopPlaying();

    // The off-screen image, key-area wide and client-area high.
    const wxImage& GetImage() const { return image_; }
    wxRect GetKeyArea() const { return keyArea_; }
    int GetWhiteKeyCount() const { return whiteCount_; }
    bool HasFocusFrame() const { return focus_ != 0; }

private:
    // Where each key lies; the key area is fixed once, and so is this.
    struct tKeyShape {
        int key;
        bool black;
        wxRect cell; // a white key's cell includes the grey column after it
    };

    void InitKeys();
    void LayOutKeys();
    const tKeyShape* FindShape(int key) const;
    void PlayMouseKey(int key);
    void SendPlay(int key, bool pressed);
    // Draws the whole image anew and repaints `changed` (empty: everything).
    void Redraw(const wxRect& changed = wxRect());
    void DrawKeys();
    void FillRect(int left, int top, int right, int bottom, const wxColour& colour);
    void DrawRect(int left, int top, int right, int bottom, const wxColour& fill);
    void DrawFocusFrame(int left, int top, int right, int bottom);

    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    void OnMouseDown(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnKeyNotification(wxThreadEvent& event);
    void OnReleaseAllNotification(wxThreadEvent& event);

    wxImage image_;
    wxBitmap bitmap_;
    wxRect keyArea_;
    int32_t focus_ = 0;
    int whiteCount_ = 0;
    int firstKey_ = kFirstKey;
    int lastKey_ = kLastKey;
    std::map<int, int32_t> keyStates_;
    // White keys first, left to right, then the black keys, which lie on top.
    std::vector<tKeyShape> shapes_;
    int mouseKey_ = -1;
};
