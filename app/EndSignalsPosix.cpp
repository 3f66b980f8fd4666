#include "app/EndSignals.h"

#include <wx/app.h>
#include <wx/toplevel.h>

#include <csignal>

namespace {

// The toolkit calls this from its event loop, not from the signal itself, so
// closing a window here is safe.
void CloseMainWindow(int)
{
    if (!wxTheApp)
        return;
    if (wxWindow* top = wxTheApp->GetTopWindow())
        top->Close(true);
    else
        wxTheApp->ExitMainLoop();
}

} // namespace

void CloseMainWindowOnEndSignals()
{
    if (!wxTheApp)
        return;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        wxTheApp->SetSignalHandler(signal, CloseMainWindow);
}
