#pragma once

#include <functional>
#include <memory>
#include <string>

// Tells when a device may have come: a stable by-id link or an adapter entry
// made, or the lost board's own path made again (inotify on those folders);
// a port arriving (device-change messages on Windows). A lost board's name
// is then tried at once instead of at its next turn. One translation unit
// per platform.
class tDeviceWatch {
public:
    // Starts watching on a thread of its own; onChange is called there, so it
    // must be quick and thread-safe. lostName: the device looked for, whose
    // own folder is watched as well where it is a path.
    tDeviceWatch(const std::wstring& lostName, std::function<void()> onChange);
    // Stops the thread and waits for it: onChange is never called afterwards.
    ~tDeviceWatch();
    tDeviceWatch(const tDeviceWatch&) = delete;
    tDeviceWatch& operator=(const tDeviceWatch&) = delete;

    // False where nothing could be watched; the periodic look still finds
    // the board.
    bool IsWatching() const;

private:
    struct tImpl;
    std::unique_ptr<tImpl> impl_;
};
