#pragma once

#include <string>

// Why a device did not open, where the user can do something about it.
enum class tOpenFailure {
    None,     // opened, or failed for a reason no advice helps with
    NoAccess, // the user may not open it
    InUse,    // another program holds it
};

// One or two sentences for the user, naming the device; empty for None.
// The platform's text: it says how that system grants access to ports.
std::wstring OpenFailureAdvice(tOpenFailure failure, const std::wstring& name);
