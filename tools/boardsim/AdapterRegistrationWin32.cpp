/*
 * Registration is refused here: Register always fails with an error, so Remove and the destructor
 * have nothing to undo.
 */
#include "tools/boardsim/AdapterRegistration.h"

namespace boardsim {

tAdapterRegistration::~tAdapterRegistration() = default;

bool tAdapterRegistration::Register(const std::string&, const std::string&, std::string& error)
{
    error = "virtual adapters need a POSIX system";
    return false;
}

void tAdapterRegistration::Remove() {}

} // namespace boardsim
