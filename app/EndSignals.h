#pragma once

// Makes the signals that ask a program to end (a logout, `kill`, Ctrl+C in
// the terminal that started it) close the main window as its close box does,
// so that the worker stops and the settings are written. Modal dialogs that
// are open are ended first, as if cancelled, and the window closes once the
// last of them has returned: each lives on the stack of the command that
// opened it and may hold the engine the window owns. Where the system closes
// windows itself, this does nothing.
void CloseMainWindowOnEndSignals();

// Gives the signals back to the system and lets dialogs open again (tests).
void RestoreEndSignals();
