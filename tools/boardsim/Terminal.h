#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace boardsim {

// The program's console: keys from a terminal in raw mode, or lines from a
// pipe; SIGINT, SIGTERM and SIGHUP end the waits.
class tConsole {
public:
    tConsole();
    ~tConsole();
    tConsole(const tConsole&) = delete;
    tConsole& operator=(const tConsole&) = delete;

    bool InputIsTerminal() const;
    // Keys arrive one by one without echo; Ctrl-C still raises SIGINT. Undone by the destructor.
    bool EnterRawMode();
    void LeaveRawMode();

    // Installs the stop handlers (once per process).
    static void CatchStopSignals();
    static bool StopRequested();

    // Waits up to ms for input or a stop signal; true when input is ready.
    bool WaitInput(uint32_t ms, bool watchInput = true);
    // Bytes read, 0 at end of input, -1 when nothing is there.
    ssize_t ReadInput(char* data, size_t capacity);

private:
    bool raw_ = false;
    unsigned char saved_[128]; // the terminal's settings before raw mode
};

} // namespace boardsim
