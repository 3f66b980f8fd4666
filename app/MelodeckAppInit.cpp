#include "app/EndSignals.h"
#include "app/MelodeckApp.h"
#include "app/MelodeckDlg.h"

#include <wx/event.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include <exception>

bool CMelodeckApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;
    wxInitAllImageHandlers();
    // No window of ours asks for idle or update-UI events; without these
    // modes every wake of the event loop (the 50 ms refresh, 20 a second)
    // sends both to every control, most of what the idle program costs.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);
    CloseMainWindowOnEndSignals();
    auto* dlg = new CMelodeckDlg;
    if (!dlg->Create()) {
        delete dlg;
        return false;
    }
    SetTopWindow(dlg);
    // Connection attempts start here and run on the worker; the window
    // shows at once and says that it is connecting.
    dlg->InitControls();
    dlg->Show();
    return true;
}

bool CMelodeckApp::OnExceptionInMainLoop()
{
    wxString what = "an unknown error";
    try {
        throw;
    } catch (const std::exception& e) {
        what = wxString(e.what(), wxConvWhateverWorks);
    } catch (...) {
    }
    if (auto* dlg = dynamic_cast<CMelodeckDlg*>(GetTopWindow()))
        dlg->ShowError(wxString::Format("The last action did not complete:\n\n%s", what));
    else
        wxLogError("The last action did not complete: %s", what);
    return true;
}
