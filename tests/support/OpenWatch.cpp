/*
 * Counts IN_OPEN events on one path through a nonblocking inotify descriptor, adding up whatever
 * has queued each time Opens is asked.
 */
#include "support/OpenWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

tOpenWatch::tOpenWatch(const std::string& path)
{
    // If either inotify call fails, watch_ stays negative and Ok reports false.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0)
        watch_ = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
}

tOpenWatch::~tOpenWatch()
{
    if (fd_ >= 0)
        close(fd_);
}

int tOpenWatch::Opens()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN)
                ++opens_;
            // Events vary in size: each is the fixed header plus len bytes of name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return opens_;
}
