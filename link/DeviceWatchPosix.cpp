/*
 * Runs the POSIX device watch. It picks a few folders to watch with inotify, then runs a thread
 * that blocks in poll on the inotify descriptor and the stop signal's descriptor together. Any
 * batch of events leads to one onChange call. The destructor raises the stop signal, which wakes
 * the poll, and then joins the thread.
 */
#include "link/DeviceWatch.h"

#include "link/VirtualAdapters.h"
#include "sys/StopSignal.h"

#include <cerrno>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The folders where a board's name appears when it is plugged in.
std::vector<std::string> FoldersToWatch(const std::wstring& lostName)
{
    std::vector<std::string> folders;
    std::error_code ec;
    // udev's stable names; without any serial device yet, the folder that
    // will hold them, or the one above.
    for (const char* f : {"/dev/serial/by-id", "/dev/serial", "/dev"}) {
        // Only the first existing folder of the three is taken: the most specific one that is
        // present now.
        if (std::filesystem::is_directory(f, ec)) {
            folders.push_back(f);
            break;
        }
    }
    const std::string adapters = virtual_adapters::Directory();
    if (!adapters.empty() && std::filesystem::is_directory(adapters, ec))
        folders.push_back(adapters);
    const std::filesystem::path lost(lostName);
    // The lost device's own folder is watched only for an absolute path; a bare name such as an
    // adapter serial has no folder.
    if (lost.is_absolute() && std::filesystem::is_directory(lost.parent_path(), ec))
        folders.push_back(lost.parent_path().string());
    return folders;
}

} // namespace

struct tDeviceWatch::tImpl {
    int fd = -1;
    sys::StopSignal stop;
    std::thread thread;
};

tDeviceWatch::tDeviceWatch(const std::wstring& lostName, std::function<void()> onChange)
    : impl_(std::make_unique<tImpl>())
{
    tImpl& w = *impl_;
    // Non-blocking, so the drain loop below ends with a failing read once the queue is empty.
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0)
        return;
    int watched = 0;
    for (const std::string& folder : FoldersToWatch(lostName))
        watched += inotify_add_watch(w.fd, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) >= 0 ? 1 : 0;
    // Without any watch, or without a pollable stop descriptor, no thread is started, so
    // IsWatching reports false.
    if (watched == 0 || w.stop.Native() < 0) {
        close(w.fd);
        w.fd = -1;
        return;
    }
    w.thread = std::thread([&w, onChange = std::move(onChange)] {
        pollfd fds[2] = {{w.fd, POLLIN, 0}, {static_cast<int>(w.stop.Native()), POLLIN, 0}};
        while (!w.stop.IsRaised()) {
            // EINTR is retried; any other poll failure ends the thread without calling onChange.
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (w.stop.IsRaised())
                return;
            // What changed does not matter: the lost name is looked for.
            alignas(inotify_event) char events[4096];
            bool any = false;
            // Drains every queued event so that a burst of creations, such as a link and its
            // target, produces a single onChange call.
            while (read(w.fd, events, sizeof events) > 0)
                any = true;
            if (any)
                onChange();
        }
    });
}

tDeviceWatch::~tDeviceWatch()
{
    tImpl& w = *impl_;
    // Raising the stop signal makes its descriptor readable, which wakes the blocked poll so that
    // join can return.
    w.stop.Raise();
    if (w.thread.joinable())
        w.thread.join();
    if (w.fd >= 0)
        close(w.fd);
}

bool tDeviceWatch::IsWatching() const
{
    return impl_->thread.joinable();
}
