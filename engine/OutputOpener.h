#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CKeyboardEngine;

// Opens the engine's MIDI output on a thread of its own, so that whoever asks
// (the window) never waits while a device opens: up to the system's open
// limit, plus loading a SoundFont. Requests are numbered; the newest one not
// yet begun is the one opened, older ones waiting are dropped unopened.
//
// What happens is told through the report, on the opener's thread, twice for
// every request opened: before (done false, with the device's name) and
// after (done true, with the outcome). The report must not wait on its
// caller (queue an event to the window). Post and Stop may be called from
// any thread, Stop not from the report.
class COutputOpener {
public:
    struct tProgress {
        uint64_t request = 0;
        uint32_t deviceId = 0;
        std::wstring name; // as the device list names it; empty for an id outside it
        bool done = false;
        bool opened = false; // once done
    };
    using tReport = std::function<void(const tProgress&)>;

    enum class tStopResult { NotRunning, Ended, Abandoned };

    // The engine must outlive the opener's thread (see Stop).
    COutputOpener(CKeyboardEngine& engine, tReport report);
    // Stops a thread still running, as Stop does.
    ~COutputOpener();
    COutputOpener(const COutputOpener&) = delete;
    COutputOpener& operator=(const COutputOpener&) = delete;

    // False when no thread could be started.
    bool Start();
    bool IsRunning() const;
    // Asks for device deviceId (an id outside the list closes the output and
    // opens nothing); the request's number, 0 when no thread runs.
    uint64_t Post(uint32_t deviceId);
    // Waits for an open under way (never for one waiting: it is dropped) up
    // to timeoutMs. A thread still opening then is left to run detached: it
    // reports nothing more, but may still use the engine, which must then
    // stay alive until the process ends.
    tStopResult Stop(uint32_t timeoutMs);

private:
    struct tShared;
    CKeyboardEngine& engine_;
    std::shared_ptr<tShared> shared_;
};
