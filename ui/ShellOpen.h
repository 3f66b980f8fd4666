#pragma once

#include <wx/string.h>

#include <functional>

// The platform's "open": a document or a web address handed to whatever the
// desktop opens it with. Every caller goes through here so that tests can
// watch what would be opened instead of starting a browser.
namespace shell {

// How the window that opens should show, where the platform lets the caller
// say (Windows does; desktop launchers elsewhere do not).
enum class tShow { Normal, Maximised };

// False when nothing could be started for the target (a file that does not
// exist, no handler). A web address counts as opened once its handler starts.
bool Open(const wxString& target, tShow show = tShow::Normal);

using Opener = std::function<bool(const wxString& target, tShow show)>;

// Routes every Open to `opener` (empty: the platform again) and returns the
// opener that was in force. UI thread only.
Opener SetOpener(Opener opener);

// The platform's own open of a file that exists, with the shell's "open" verb
// where there is one.
bool OpenDocument(const wxString& path, tShow show);

} // namespace shell
