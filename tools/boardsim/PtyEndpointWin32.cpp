#include "tools/boardsim/PtyEndpoint.h"

namespace boardsim {

// Windows has no pseudo-terminals; the emulator there offers only the in-process line.
tPtyEndpoint::~tPtyEndpoint() = default;

bool tPtyEndpoint::Open(std::string& error)
{
    error = "pseudo-terminals need a POSIX system";
    return false;
}

void tPtyEndpoint::Close() {}
void tPtyEndpoint::Wait(uint32_t) {}
size_t tPtyEndpoint::Read(uint8_t*, size_t)
{
    return 0;
}
size_t tPtyEndpoint::Write(const uint8_t*, size_t)
{
    return 0;
}
bool tPtyEndpoint::PeerPresent()
{
    return false;
}
void tPtyEndpoint::Wake() {}

} // namespace boardsim
