/*
 * Builds the Windows advice text for a port that is denied or already held by another program.
 */
#include "link/OpenFailure.h"

std::wstring OpenFailureAdvice(tOpenFailure failure, const std::wstring& name)
{
    switch (failure) {
    case tOpenFailure::NoAccess:
        return L"You are not allowed to open " + name + L". Ask the computer's administrator for access.";
    case tOpenFailure::InUse:
        return name + L" is in use by another program. Close that program and try again.";
    case tOpenFailure::None:
        break;
    }
    // None gives an empty string.
    return {};
}
