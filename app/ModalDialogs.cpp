#include "app/ModalDialogs.h"

#include "app/NativeDialog.h"

#include <wx/app.h>
#include <wx/dialog.h>

#include <algorithm>

void tOpenModalDialogs::EndAll(std::function<void()> allClosed)
{
    ending_ = true;
    allClosed_ = std::move(allClosed);
    if (open_.empty()) {
        if (allClosed_)
            allClosed_();
        return;
    }
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        wxDialog* dialog = *it;
        if (std::find(ended_.begin(), ended_.end(), dialog) != ended_.end())
            continue;
        if (dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
        else if (!EndNativeDialog(*dialog))
            continue;
        ended_.push_back(dialog);
    }
}

void tOpenModalDialogs::Reset()
{
    ending_ = false;
    allClosed_ = nullptr;
}

int tOpenModalDialogs::Enter(wxDialog* dialog)
{
    if (ending_)
        return wxID_CANCEL;
    open_.push_back(dialog);
    return wxID_NONE;
}

void tOpenModalDialogs::Exit(wxDialog* dialog)
{
    // Other hooks may have kept this one from seeing the dialog enter.
    const auto it = std::find(open_.rbegin(), open_.rend(), dialog);
    if (it == open_.rend())
        return;
    open_.erase(std::next(it).base());
    if (std::find(open_.begin(), open_.end(), dialog) == open_.end())
        ended_.erase(std::remove(ended_.begin(), ended_.end(), dialog), ended_.end());
    // The command that opened the last dialog has still to unwind: the
    // window it belongs to closes from the event loop afterwards.
    if (ending_ && open_.empty() && allClosed_ && wxTheApp)
        wxTheApp->CallAfter(allClosed_);
}
