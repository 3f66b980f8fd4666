#pragma once

#include "ui/DialogTemplate.h"

#include <array>
#include <cstdint>

class CMidiOutput;
class wxButton;
class wxChoice;
class wxSlider;
class wxToggleButton;

// "Customize Metronome": time signature, downbeat and upbeat notes and click
// volume, with a preview of either note. It works on the MIDI output port
// directly (no engine lock) and applies its changes itself on Apply and OK;
// Cancel puts back the settings of the opening or the last Apply.
class CDrumBeatDlg : public CTemplateDialog {
public:
    static constexpr int kResourceId = 134;
    static constexpr int kDownbeatList = 1052;
    static constexpr int kUpbeatList = 1053;
    static constexpr int kPlayDownbeat = 1056;
    static constexpr int kPlayUpbeat = 1057;
    static constexpr int kDefault = 1046;
    static constexpr int kApply = 1060;
    static constexpr int kVolume = 1061;
    static constexpr int kFirstBeatRadio = 1062; // 1062..1065: one to four beats
    static constexpr int kBeatRadioCount = 4;

    explicit CDrumBeatDlg(CMidiOutput& port, wxWindow* parent = nullptr);

    bool TransferDataToWindow() override;
    // Fails, with the framework's range message, while a list has no selection.
    bool TransferDataFromWindow() override;

    wxToggleButton* GetBeatRadio(int beats) const;
    wxChoice* GetDownbeatList() const { return downbeat_; }
    wxChoice* GetUpbeatList() const { return upbeat_; }
    wxSlider* GetVolume() const { return volume_; }

private:
    void CreateControls();
    void ApplySettings();
    void PlayNote(const wxChoice* list);
    void SelectBeatRadio(int index);
    int SelectedBeatRadio() const;
    void EnableUpbeat();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnBeatRadio(wxCommandEvent& event);
    void OnListChanged(wxCommandEvent& event);
    void OnVolumeScroll(wxScrollEvent& event);
    void OnPlayDownbeat(wxCommandEvent& event);
    void OnPlayUpbeat(wxCommandEvent& event);
    void OnDefault(wxCommandEvent& event);
    void OnApply(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);

    wxChoice* downbeat_ = nullptr;
    wxChoice* upbeat_ = nullptr;
    wxSlider* volume_ = nullptr;
    wxButton* playDownbeat_ = nullptr;
    wxButton* playUpbeat_ = nullptr;
    wxButton* apply_ = nullptr;
    std::array<wxToggleButton*, kBeatRadioCount> beats_{};
    int downbeatIndex_ = 0;
    int upbeatIndex_ = 0;
    CMidiOutput& port_;
    uint32_t savedTimeSignature_ = 0;
    uint8_t savedDownbeat_ = 0;
    uint8_t savedUpbeat_ = 0;
    uint8_t savedVelocity_ = 0;
};
