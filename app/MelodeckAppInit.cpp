#include "app/MelodeckApp.h"
#include "app/EndSignals.h"
#include "app/MelodeckDlg.h"

#include <wx/image.h>
#include <wx/log.h>

bool CMelodeckApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;
    wxInitAllImageHandlers();
    CloseMainWindowOnEndSignals();
    auto* dlg = new CMelodeckDlg;
    if (!dlg->Create()) {
        delete dlg;
        return false;
    }
    SetTopWindow(dlg);
    // Connection attempts happen here, before the window shows.
    dlg->InitControls();
    dlg->Show();
    return true;
}
