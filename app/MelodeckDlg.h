#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

#include <array>
#include <memory>

class wxChoice;
class wxGauge;
class wxPanel;
class wxSlider;
class wxStaticText;
class wxTextCtrl;
class wxToggleButton;
class CNorvKeyboardCtrl;

// The main window. A frame rather than a dialog, because only a frame carries
// a menu bar; it behaves as the dialog it stands for: fixed size, minimise
// box, Enter and Escape never close it, F1 does nothing.
class CMelodeckDlg : public wxFrame {
public:
    CMelodeckDlg();
    ~CMelodeckDlg() override;

    // Builds the window and its controls (hidden); InitControls then brings
    // them and the engine to life.
    bool Create();

    // Dialog units of the window's font to pixels.
    wxRect DialogRect(int x, int y, int width, int height) const;

    wxPanel* GetPanel() const { return panel_; }
    CNorvKeyboardCtrl* GetKeyboard() const { return keyboard_; }

private:
    void CreateControls();
    void CreateMainMenu();
    void OnCharHook(wxKeyEvent& event);
    void OnHelp(wxHelpEvent& event);

    wxPanel* panel_ = nullptr;
    wxSlider* volumeSlider_ = nullptr;
    wxSlider* effectSlider_ = nullptr;
    wxGauge* tempoBar_ = nullptr;
    wxChoice* effectBox_ = nullptr;
    wxChoice* octaveBox_ = nullptr;
    CNorvKeyboardCtrl* keyboard_ = nullptr;
    wxStaticText* effectLow_ = nullptr;
    wxStaticText* effectHigh_ = nullptr;
    wxTextCtrl* tempoBox_ = nullptr;
    std::array<wxToggleButton*, 12> instruments_{};
};
