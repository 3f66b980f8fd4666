/*
 * Pauses only while no abandon signal is set, or until that signal is raised during the wait.
 */
#include "link/CommunicationObject.h"

#include "sys/Clock.h"

bool iCommunicationObject::PauseForBoard(uint32_t ms)
{
    if (!abandon_) {
        sys::Sleep(ms);
        return true;
    }
    // The signal's Pause result is inverted here, so true means the full pause ran and false means
    // the signal cut it short.
    return !abandon_->Pause(ms);
}
