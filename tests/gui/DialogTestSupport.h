#pragma once

#include "ui/ShellOpen.h"

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/string.h>

#include <functional>
#include <vector>

class wxChoice;
class wxSlider;

namespace dialog_test {

// What ShowModal returns when a script leaves its dialog open.
constexpr int kLeftOpen = wxID_ABORT;

// Runs dlg modally, as the program does, and plays `script` inside its modal
// loop; a dialog the script leaves open is ended with kLeftOpen. Returns what
// ShowModal returned.
int RunModal(wxDialog& dlg, const std::function<void()>& script);

// A user's actions, delivered as the toolkit delivers them.
void ClickButton(wxWindow* dlg, int id);
void ClickToggle(wxWindow* dlg, int id);
void ChooseEntry(wxChoice* list, int index);
// A scroll notification from the slider at `position`.
void Scroll(wxSlider* slider, wxEventType type, int position);
void PressKey(wxWindow* dlg, int keyCode);

// Saves what the dialog shows under the build tree's screenshot folder.
void Screenshot(wxWindow* dlg, const std::string& name);

// While it lives, message boxes are not shown: each is recorded and answered
// with OK. Other modal dialogs run as usual.
class MessageBoxCatcher : public wxModalDialogHook {
public:
    struct Box {
        wxString message;
        wxString caption;
        long style = 0;
    };

    MessageBoxCatcher() { Register(); }
    ~MessageBoxCatcher() override { Unregister(); }

    const std::vector<Box>& Boxes() const { return boxes_; }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    std::vector<Box> boxes_;
};

// While it lives, every modal dialog that opens (message boxes aside) runs
// `script` inside its modal loop, as RunModal does; a dialog the script
// leaves open is ended with kLeftOpen.
class ModalScript : public wxModalDialogHook {
public:
    explicit ModalScript(std::function<void(wxDialog&)> script) : script_(std::move(script)) { Register(); }
    ~ModalScript() override { Unregister(); }

    // How many dialogs the script ran in.
    int Count() const { return count_; }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

private:
    std::function<void(wxDialog&)> script_;
    int count_ = 0;
};

// While it lives, the platform's "open" is not called: each target and the
// show state asked for are recorded and answered with `result`.
class ShellOpenSpy {
public:
    explicit ShellOpenSpy(bool result = true);
    ~ShellOpenSpy();
    ShellOpenSpy(const ShellOpenSpy&) = delete;
    ShellOpenSpy& operator=(const ShellOpenSpy&) = delete;

    const std::vector<wxString>& Targets() const { return targets_; }
    const std::vector<shell::tShow>& Shows() const { return shows_; }

private:
    std::vector<wxString> targets_;
    std::vector<shell::tShow> shows_;
    shell::Opener previous_;
};

} // namespace dialog_test
