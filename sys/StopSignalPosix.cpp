/*
 * Backs StopSignal with an eventfd on Linux and a non-blocking pipe elsewhere. Raise puts one unit
 * into it and Reset drains it, so a poll on Native() wakes once the signal is raised. Without a
 * descriptor the flag still works, but Pause then sleeps its whole slice.
 */
#include "sys/StopSignal.h"

#include "sys/Clock.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif

namespace sys {

StopSignal::StopSignal()
{
#if defined(__linux__)
    native_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#else
    int ends[2];
    if (pipe(ends) == 0) {
        for (int fd : ends) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        native_ = ends[0];
        writeEnd_ = ends[1];
    }
#endif
}

StopSignal::~StopSignal()
{
    if (native_ >= 0)
        close(static_cast<int>(native_));
    if (writeEnd_ >= 0)
        close(static_cast<int>(writeEnd_));
}

void StopSignal::Raise()
{
    // Only the call that sets the flag writes, so the descriptor never holds more than one unit
    // and a pipe cannot fill.
    if (raised_.exchange(true) || native_ < 0)
        return;
    const uint64_t one = 1;
    // An eventfd takes an 8-byte write; the pipe gets a single byte.
    const int fd = static_cast<int>(writeEnd_ >= 0 ? writeEnd_ : native_);
    // The descriptor only wakes waiters; the flag is what counts.
    while (write(fd, &one, writeEnd_ >= 0 ? 1 : sizeof one) < 0 && errno == EINTR) {
    }
}

void StopSignal::Reset()
{
    if (!raised_.exchange(false) || native_ < 0)
        return;
    uint64_t drained = 0;
    // Reads until the non-blocking descriptor is empty, so the next poll does not see it readable.
    while (read(static_cast<int>(native_), &drained, sizeof drained) > 0) {
    }
}

bool StopSignal::Pause(uint32_t ms)
{
    return WaitFor(ms, [this](uint32_t timeoutMs) {
        if (IsRaised() || timeoutMs == 0 || native_ < 0) {
            if (!IsRaised() && timeoutMs > 0)
                poll(nullptr, 0, static_cast<int>(timeoutMs));
            return IsRaised();
        }
        pollfd p{static_cast<int>(native_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(timeoutMs));
        return IsRaised();
    });
}

} // namespace sys
