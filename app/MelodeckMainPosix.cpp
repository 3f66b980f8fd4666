/*
 * Answers --version and --help (or -h) itself and exits, without starting the toolkit; any other
 * run hands all the arguments to wxWidgets' entry.
 */
#include "MelodeckVersion.h"

#include <wx/app.h>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] = R"(usage: melodeck [--help | --version]

The desktop companion of the Melodeck touch keyboard board. At start it
connects to the first board found behind an adapter, opens the first MIDI
output device and plays what is touched on the board. The presets are read
from and written to $XDG_CONFIG_HOME/melodeck/settings.set.

  -h, --help     print this text and exit
  --version      print the version and exit
  --verbose      log wxWidgets' verbose messages too

GTK's own options, such as --display DISPLAY, are accepted as well.
See melodeck(1) and the manual under Help > Help Topics.
)";

} // namespace

// --help and --version are answered before the toolkit starts, so they work
// without a display; everything else is for wxWidgets and GTK.
int main(int argc, char** argv)
{
    // Arguments are checked in order and the first match decides: "melodeck --help --version"
    // prints the usage, not the version.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("melodeck %s\n", MELODECK_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    wxDISABLE_DEBUG_SUPPORT();
    // --verbose and GTK options such as --display reach wxEntry unchanged.
    return wxEntry(argc, argv);
}
