#pragma once

#include <wx/modalhook.h>

#include <functional>
#include <vector>

class wxDialog;

// Keeps track of the modal dialogs that are open, innermost last, so that
// the program can end them before it closes the window they belong to: each
// lives on the stack of the command that opened it, and some hold the engine.
class tOpenModalDialogs : public wxModalDialogHook {
public:
    bool AnyOpen() const { return !open_.empty(); }
    // Ends every open dialog, innermost first, as if cancelled; from now on
    // no dialog opens (ShowModal answers wxID_CANCEL at once). `allClosed`
    // runs from the event loop once the last of them has returned.
    void EndAll(std::function<void()> allClosed);
    // Dialogs open as usual again (tests).
    void Reset();

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    // A dialog may pass the hooks more than once (a file dialog does: its
    // own ShowModal and the dialog's), so it may appear here more than once.
    std::vector<wxDialog*> open_;
    std::vector<wxDialog*> ended_;
    bool ending_ = false;
    std::function<void()> allClosed_;
};
