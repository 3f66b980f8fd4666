/*
 * Builds the POSIX advice text, which tells the user how to fix a port that is denied or busy.
 */
#include "link/OpenFailure.h"

std::wstring OpenFailureAdvice(tOpenFailure failure, const std::wstring& name)
{
    switch (failure) {
    case tOpenFailure::NoAccess:
        // The text spans lines, so the shell command stands on a line of its own.
        return L"You are not allowed to open " + name +
               L". Serial ports belong to the dialout group: add yourself to it with\n"
               L"    sudo usermod -aG dialout $USER\n"
               L"then log out and log in again.";
    case tOpenFailure::InUse:
        return name + L" is in use by another program. Close that program and try again.";
    case tOpenFailure::None:
        break;
    }
    // None yields an empty string.
    return {};
}
