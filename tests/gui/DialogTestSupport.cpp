#include "DialogTestSupport.h"

#include "GuiTestSupport.h"
#include "ui/ShellOpen.h"

#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/tglbtn.h>

#include <gtest/gtest.h>

namespace dialog_test {

int RunModal(wxDialog& dlg, const std::function<void()>& script)
{
    dlg.CallAfter([&dlg, script] {
        // Let the dialog show and settle before the user acts.
        gui_test::PumpEvents(50);
        script();
        if (dlg.IsModal())
            dlg.EndModal(kLeftOpen);
    });
    const int result = dlg.ShowModal();
    // Let the server take the dialog off the screen before anything else
    // appears where it was.
    gui_test::PumpEvents(50);
    return result;
}

void ClickButton(wxWindow* dlg, int id)
{
    wxWindow* button = dlg->FindWindow(id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->IsEnabled()) << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

void ClickToggle(wxWindow* dlg, int id)
{
    auto* toggle = dynamic_cast<wxToggleButton*>(dlg->FindWindow(id));
    ASSERT_NE(toggle, nullptr) << id;
    // A click on a pushed radio leaves it pushed; on another pushes it.
    toggle->SetValue(true);
    wxCommandEvent click(wxEVT_TOGGLEBUTTON, id);
    click.SetInt(1);
    click.SetEventObject(toggle);
    toggle->ProcessWindowEvent(click);
}

void ChooseEntry(wxChoice* list, int index)
{
    ASSERT_TRUE(list->IsEnabled());
    list->SetSelection(index);
    wxCommandEvent change(wxEVT_CHOICE, list->GetId());
    change.SetInt(index);
    change.SetString(list->GetString(index));
    change.SetEventObject(list);
    list->ProcessWindowEvent(change);
}

void Scroll(wxSlider* slider, wxEventType type, int position)
{
    slider->SetValue(position);
    wxScrollEvent scroll(type, slider->GetId(), position, wxHORIZONTAL);
    scroll.SetEventObject(slider);
    slider->ProcessWindowEvent(scroll);
}

void PressKey(wxWindow* dlg, int keyCode)
{
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = keyCode;
    key.SetEventObject(dlg);
    dlg->ProcessWindowEvent(key);
}

void Screenshot(wxWindow* dlg, const std::string& name)
{
    // The screen is read back from the X server: wait until the dialog has
    // drawn itself, or the picture shows whatever was there before.
    bool painted = false;
    auto onPaint = [&painted](wxPaintEvent& event) {
        painted = true;
        event.Skip();
    };
    dlg->Bind(wxEVT_PAINT, onPaint);
    dlg->Refresh();
    EXPECT_TRUE(gui_test::PumpUntil([&] { return painted; }, 3000)) << name;
    dlg->Unbind(wxEVT_PAINT, onPaint);
    gui_test::PumpEvents(100);
    gui_test::SaveScreenshot(gui_test::CaptureWindow(dlg), name);
}

int MessageBoxCatcher::Enter(wxDialog* dialog)
{
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    if (!box)
        return wxID_NONE;
    boxes_.push_back({box->GetMessage(), box->GetTitle(), box->GetMessageDialogStyle()});
    return wxID_OK;
}

int ModalScript::Enter(wxDialog* dialog)
{
    if (dynamic_cast<wxMessageDialogBase*>(dialog))
        return wxID_NONE;
    ++count_;
    dialog->CallAfter([this, dialog] {
        gui_test::PumpEvents(50);
        script_(*dialog);
        if (dialog->IsModal())
            dialog->EndModal(kLeftOpen);
    });
    return wxID_NONE;
}

ShellOpenSpy::ShellOpenSpy(bool result)
{
    previous_ = shell::SetOpener([this, result](const wxString& target, shell::tShow show) {
        targets_.push_back(target);
        shows_.push_back(show);
        return result;
    });
}

ShellOpenSpy::~ShellOpenSpy()
{
    shell::SetOpener(previous_);
}

} // namespace dialog_test
