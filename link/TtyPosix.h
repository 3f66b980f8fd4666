#pragma once

#include "link/CommunicationObject.h"

#include <string>

// What the serial port and the virtual adapters share on POSIX systems: a tty
// opened exclusively, non-blocking and raw, and the line settings in termios.
namespace tty {

// Opens path for reading and writing, non-blocking, without making it the
// controlling terminal, and claims it for this descriptor alone (TIOCEXCL,
// which root may bypass, and an advisory lock, which it may not). With
// makeRaw the line is made raw at once: a cooked tty would echo the board's
// bytes back to it. A mere probe leaves the settings alone.
// Returns -1 when the path is no tty, is missing, or is in use; error then
// receives the errno of the step that failed (EBUSY or EWOULDBLOCK when
// another holds the port, EACCES when the user may not open it).
int OpenExclusive(const std::string& path, bool makeRaw, int* error = nullptr);
// The same for the entry `name` of the folder open as folderFd, so that the
// folder checked is the folder the entry is taken from.
int OpenExclusiveAt(int folderFd, const std::string& name, bool makeRaw, int* error = nullptr);
void CloseExclusive(int fd);

enum class LineResult { Applied, CannotRead, Refused };
LineResult ApplyLineConfig(int fd, const _UART_CONFIG& config);

// Sets DTR / RTS; a tty without modem lines (a pseudo-terminal) is left alone.
void SetModemLine(int fd, int line, bool on);

// Result of looking at a non-blocking descriptor without waiting.
struct Readiness {
    bool readable = false;
    bool writable = false;
    bool hungUp = false; // peer gone or descriptor broken
};
Readiness Check(int fd, short events, int timeoutMs);

// True for the errors of a tty whose device went away: hung up, unplugged.
bool IsGoneError(int error);

} // namespace tty
