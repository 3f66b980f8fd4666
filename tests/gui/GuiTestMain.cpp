#include "app/MelodeckApp.h"
#include "link/SerialPortList.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <memory>

namespace {

// The program's application object, as far as the tests need it (what it
// does with errors that reach the main loop), without the window the
// program opens at start.
class tTestApp : public CMelodeckApp {
public:
    bool OnInit() override { return wxApp::OnInit(); }
};

} // namespace

// wxWidgets is started once for the whole run; an event loop stays active so
// that tests can pump events, timers and queued notifications.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new tTestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "cannot start wxWidgets (no display?)\n");
        return 1;
    }
    wxInitAllImageHandlers();
    // A modal log or assert box would hang a headless run.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
            ADD_FAILURE() << "wxWidgets assertion " << cond << " in " << func << " (" << file << ":" << line
                          << "): " << msg;
        });
    // The machine's own serial ports differ from one machine to the next;
    // tests that want ports list their own.
    serial_ports::SetLister([] { return std::vector<tSerialPortInfo>{}; });
    int rc = 0;
    {
        auto loop = std::make_unique<wxEventLoop>();
        wxEventLoopActivator activate(loop.get());
        rc = RUN_ALL_TESTS();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
