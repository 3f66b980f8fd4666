#pragma once

#include <wx/string.h>

class wxWindow;

// The modal questions the main window asks the user: file choices and message
// boxes. Tests put a scripted prompter in their place, since a modal dialog
// would stop a headless run.
class iPrompter {
public:
    virtual ~iPrompter() = default;
    // Existing file to read; false when the user cancels.
    virtual bool ChooseOpenPath(wxWindow* parent, wxString& path) = 0;
    // File to write, proposing "Presets" and asking before overwriting; false
    // when the user cancels.
    virtual bool ChooseSavePath(wxWindow* parent, wxString& path) = 0;
    // Name to record into (".wav", ".mid", or a name without either for
    // both); false when the user cancels. It asks nothing about files that
    // exist: the caller knows which files the name makes, and asks.
    virtual bool ChooseRecordPath(wxWindow* parent, wxString& path) = 0;
    // A question to answer Yes or No; true for Yes.
    virtual bool AskYesNo(wxWindow* parent, const wxString& text, const wxString& caption) = 0;
    // style: wxOK with wxICON_ERROR, wxICON_WARNING or wxICON_INFORMATION.
    virtual void ShowMessage(wxWindow* parent, const wxString& text, const wxString& caption, long style) = 0;
};

// The settings files' filter, in the toolkit's form.
extern const wxString kSettingsFileFilter;

// Appends ".set" to a chosen name that has no extension, as the file dialogs
// of the original platform do with their default extension.
wxString WithDefaultExtension(const wxString& path);

// Asks with the platform's file dialogs and message boxes.
class CDialogPrompter : public iPrompter {
public:
    bool ChooseOpenPath(wxWindow* parent, wxString& path) override;
    bool ChooseSavePath(wxWindow* parent, wxString& path) override;
    bool ChooseRecordPath(wxWindow* parent, wxString& path) override;
    bool AskYesNo(wxWindow* parent, const wxString& text, const wxString& caption) override;
    void ShowMessage(wxWindow* parent, const wxString& text, const wxString& caption, long style) override;
};
