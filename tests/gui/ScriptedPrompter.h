#pragma once

#include "app/Prompter.h"

#include <deque>
#include <vector>

// Stands in for the file dialogs and message boxes: answers from a script,
// remembers what was asked and shown.
class ScriptedPrompter : public iPrompter {
public:
    struct Message {
        wxString text;
        wxString caption;
        long style;
    };

    // An empty answer cancels.
    void AnswerOpen(const wxString& path) { openAnswers_.push_back(path); }
    void AnswerSave(const wxString& path) { saveAnswers_.push_back(path); }
    void AnswerRecord(const wxString& path) { recordAnswers_.push_back(path); }
    // Questions with no answer scripted are answered No.
    void AnswerQuestion(bool yes) { questionAnswers_.push_back(yes); }

    bool ChooseOpenPath(wxWindow*, wxString& path) override
    {
        ++openAsked;
        return Take(openAnswers_, path);
    }
    bool ChooseSavePath(wxWindow*, wxString& path) override
    {
        ++saveAsked;
        return Take(saveAnswers_, path);
    }
    bool ChooseRecordPath(wxWindow*, wxString& path) override
    {
        ++recordAsked;
        return Take(recordAnswers_, path);
    }
    bool AskYesNo(wxWindow*, const wxString& text, const wxString& caption) override
    {
        // Questions reuse the Message type, with style 0 since no box style is involved.
        questions.push_back({text, caption, 0});
        if (questionAnswers_.empty())
            return false;
        const bool yes = questionAnswers_.front();
        questionAnswers_.pop_front();
        return yes;
    }
    void ShowMessage(wxWindow*, const wxString& text, const wxString& caption, long style) override
    {
        messages.push_back({text, caption, style});
    }

    int openAsked = 0;
    int saveAsked = 0;
    int recordAsked = 0;
    std::vector<Message> messages;
    std::vector<Message> questions;

private:
    // An empty queue and an empty scripted path both return false, so either counts as a cancel.
    // The empty path is still taken from the queue and written to path.
    static bool Take(std::deque<wxString>& answers, wxString& path)
    {
        if (answers.empty())
            return false;
        path = answers.front();
        answers.pop_front();
        return !path.empty();
    }

    std::deque<wxString> openAnswers_;
    std::deque<wxString> saveAnswers_;
    std::deque<wxString> recordAnswers_;
    std::deque<bool> questionAnswers_;
};
