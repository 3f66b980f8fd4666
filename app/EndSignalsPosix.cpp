#include "app/EndSignals.h"

#include "app/ModalDialogs.h"

#include <wx/app.h>
#include <wx/toplevel.h>

#include <csignal>

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

tOpenModalDialogs* openDialogs = nullptr;
bool closing = false;

void CloseMainWindow()
{
    if (!wxTheApp || closing)
        return;
    closing = true;
    if (wxWindow* top = wxTheApp->GetTopWindow())
        top->Close(true);
    else
        wxTheApp->ExitMainLoop();
}

// The toolkit calls this from its event loop, not from the signal itself, so
// ending dialogs and closing windows here is safe.
void OnEndSignal(int)
{
    if (!wxTheApp || !openDialogs)
        return;
    openDialogs->EndAll(&CloseMainWindow);
}

} // namespace

void CloseMainWindowOnEndSignals()
{
    if (!wxTheApp)
        return;
    if (!openDialogs) {
        // Registered for the rest of the process, and so never freed.
        openDialogs = new tOpenModalDialogs;
        openDialogs->Register();
    }
    openDialogs->Reset();
    closing = false;
    for (int signal : kEndSignals)
        wxTheApp->SetSignalHandler(signal, OnEndSignal);
}

void RestoreEndSignals()
{
    if (openDialogs)
        openDialogs->Reset();
    closing = false;
    for (int signal : kEndSignals) {
        if (wxTheApp)
            wxTheApp->SetSignalHandler(signal, SIG_DFL);
        // The toolkit keeps catching a signal whose handler it forgot.
        std::signal(signal, SIG_DFL);
    }
}
