/*
 * Stops the keyboard worker, then saves the settings that were read from its engine before the
 * stop.
 */
#include "settings/StopAndSave.h"

tStopAndSave StopAndSave(CKeyboardWorker& worker, CKeyboardWorkerThread& thread,
                         const std::filesystem::path& path)
{
    tStopAndSave out;
    const tSettings settings = ReadEngineSettings(worker.engine);
    out.stopped = thread.Stop();
    if (!path.empty())
        out.saved = SaveSettings(settings, path);
    return out;
}
