#pragma once

// Makes the signals that ask a program to end (a logout, `kill`, Ctrl+C in
// the terminal that started it) close the main window as its close box does,
// so that the worker stops and the settings are written. Where the system
// closes windows itself, this does nothing.
void CloseMainWindowOnEndSignals();
