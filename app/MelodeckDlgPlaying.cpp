// Playing the on-screen keyboard without a board: the mouse on the keyboard
// control, the computer keyboard anywhere in the main window. The notes take
// the engine's own way, so they sound, show and record like the board's.

#include "app/MelodeckDlg.h"

#include "app/MelodeckIds.h"
#include "engine/KeyboardWorker.h"
#include "ui/NorvKeyboardCtrl.h"

#include <wx/choice.h>

#include <algorithm>

// Sees every key before the window that has the focus, so the keys play
// whichever control has it, and the key-up events that never reach the
// window itself. Only keys meant for the main window are looked at.
class CMelodeckDlg::tComputerKeysFilter : public wxEventFilter {
public:
    explicit tComputerKeysFilter(CMelodeckDlg* dlg) : dlg_(dlg) { wxEvtHandler::AddFilter(this); }
    ~tComputerKeysFilter() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& event) override
    {
        const wxEventType type = event.GetEventType();
        if (type != wxEVT_KEY_DOWN && type != wxEVT_KEY_UP)
            return Event_Skip;
        auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
        if (!window || wxGetTopLevelParent(window) != dlg_)
            return Event_Skip;
        return dlg_->OnComputerKey(static_cast<wxKeyEvent&>(event)) ? Event_Processed : Event_Skip;
    }

private:
    CMelodeckDlg* dlg_;
};

void CMelodeckDlg::BindPlaying()
{
    // Played by the user, so no longer a display only.
    keyboard_->Enable();
    Bind(EVT_NORV_PLAY_KEY, &CMelodeckDlg::OnPlayKey, this, melodeck_ids::kKeyboard);
    // The engine lets go of every key when a board is lost or disconnected;
    // what the user holds goes with them.
    keyboard_->Bind(EVT_NORV_RELEASE_ALL, &CMelodeckDlg::OnKeysReleasedByEngine, this);
    Bind(wxEVT_ACTIVATE, &CMelodeckDlg::OnActivate, this);
    Bind(wxEVT_ICONIZE, &CMelodeckDlg::OnIconize, this);
    Bind(wxEVT_SHOW, &CMelodeckDlg::OnShow, this);
    computerKeysFilter_ = std::make_unique<tComputerKeysFilter>(this);
}

bool CMelodeckDlg::OnComputerKey(wxKeyEvent& event)
{
    // Shortcuts with Ctrl or Alt stay the menus'.
    if (event.HasAnyModifiers())
        return false;
    const int code = event.GetKeyCode();
    const bool down = event.GetEventType() == wxEVT_KEY_DOWN;
    if (const int position = computer_keys::PositionOf(code); position >= 0) {
        // A key that repeats is pressed once.
        if (down)
            screenKeys_.Press(position, tScreenKeys::kComputerKeys);
        else
            screenKeys_.Release(position, tScreenKeys::kComputerKeys);
        return true;
    }
    if (const int step = computer_keys::OctaveStepOf(code); step != 0) {
        // wxGTK leaves IsAutoRepeat() unset: a repeat is a second press
        // before the release.
        if (!down)
            octaveKeyHeld_ = 0;
        else if (octaveKeyHeld_ != code) {
            octaveKeyHeld_ = code;
            StepOctave(step);
        }
        return true;
    }
    return false;
}

void CMelodeckDlg::StepOctave(int step)
{
    const int count = static_cast<int>(octaveBox_->GetCount());
    const int now = octaveBox_->GetSelection();
    if (now < 0 || count <= 0)
        return;
    const int next = std::clamp(now + step, 0, count - 1);
    if (next == now)
        return;
    octaveBox_->SetSelection(next);
    // As choosing it in the box does; held keys release in the new octave.
    wxCommandEvent chosen(wxEVT_CHOICE, octaveBox_->GetId());
    chosen.SetEventObject(octaveBox_);
    chosen.SetInt(next);
    octaveBox_->ProcessWindowEvent(chosen);
}

void CMelodeckDlg::PlayScreenKey(uint8_t position, bool pressed)
{
    // A worker that never stopped may hold the engine's lock for ever.
    if (workerAbandoned_)
        return;
    worker_->engine.PlayScreenKey(position, pressed);
}

bool CMelodeckDlg::IsScreenKeyHeld(int position) const
{
    return screenKeys_.IsHeld(position);
}

void CMelodeckDlg::ReleaseScreenKeys()
{
    // The mouse's key goes through OnPlayKey as the control lets go of it.
    if (keyboard_)
        keyboard_->StopPlaying();
    screenKeys_.ReleaseAll();
    octaveKeyHeld_ = 0;
}

void CMelodeckDlg::OnPlayKey(wxCommandEvent& event)
{
    const int position = event.GetInt() - CNorvKeyboardCtrl::kFirstKey;
    if (event.GetExtraLong() != 0)
        screenKeys_.Press(position, tScreenKeys::kMouse);
    else
        screenKeys_.Release(position, tScreenKeys::kMouse);
}

void CMelodeckDlg::OnKeysReleasedByEngine(wxThreadEvent& event)
{
    event.Skip();
    ReleaseScreenKeys();
}

void CMelodeckDlg::OnActivate(wxActivateEvent& event)
{
    event.Skip();
    // A key whose release goes to another window would sound for ever.
    if (!event.GetActive())
        ReleaseScreenKeys();
}

void CMelodeckDlg::OnIconize(wxIconizeEvent& event)
{
    event.Skip();
    if (event.IsIconized())
        ReleaseScreenKeys();
}

void CMelodeckDlg::OnShow(wxShowEvent& event)
{
    event.Skip();
    if (!event.IsShown())
        ReleaseScreenKeys();
}
