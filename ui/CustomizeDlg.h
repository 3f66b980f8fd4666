#pragma once

#include "ui/DialogTemplate.h"

#include <array>
#include <cstdint>

class wxChoice;

// "Customize Instrument Presets": one list of the 128 General MIDI programs
// for each of the twelve presets. The caller hands the presets in and, after
// OK, reads the edited set back; the dialog itself sends nothing.
class CCustomizeDlg : public CTemplateDialog {
public:
    static constexpr int kResourceId = 131;
    static constexpr int kFirstList = 1048; // 1048..1059, presets 1..12
    static constexpr int kDefault = 1046;
    static constexpr size_t kPresetCount = 12;
    using Presets = std::array<uint8_t, kPresetCount>;
    static constexpr Presets kDefaultPresets = {0, 13, 19, 26, 40, 57, 65, 71, 75, 81, 94, 98};

    explicit CCustomizeDlg(const Presets& presets, wxWindow* parent = nullptr);

    // The edited presets after OK; a list left without a selection gives 255.
    const Presets& GetPresets() const { return presets_; }

    wxChoice* GetList(size_t preset) const { return preset < kPresetCount ? lists_[preset] : nullptr; }

private:
    void CreateControls();
    void FillPresetLists();
    void SelectPresets();
    void OnInitDialog(wxInitDialogEvent& event);
    void OnDefault(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    Presets presets_;
    std::array<wxChoice*, kPresetCount> lists_{};
};
