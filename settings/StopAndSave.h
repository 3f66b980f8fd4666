#pragma once

#include "engine/KeyboardWorker.h"
#include "settings/SettingsFile.h"

#include <filesystem>

// The way out of both programs, the window and the command-line tool alike.
struct tStopAndSave {
    CKeyboardWorkerThread::tStopResult stopped = CKeyboardWorkerThread::tStopResult::NotRunning;
    tSettingsResult saved = tSettingsResult::Ok; // Ok as well when nothing was to be saved
};

// Takes the engine's settings while the worker still runs its passes (one
// that gets stuck on its way out may hold the engine's lock for ever), stops
// the worker (disconnect, then stop, within the one limit), then writes the
// settings to `path` through the atomic writer; an empty path saves nothing.
// An abandoned worker may still hold the engine: the caller touches it no
// more.
tStopAndSave StopAndSave(CKeyboardWorker& worker, CKeyboardWorkerThread& thread,
                         const std::filesystem::path& path);
