// The remembered serial port: one line of any bytes in a small file. What the
// reader gives back is a serial-port name that converts both ways, or nothing.

#include "app/RememberedPort.h"
#include "fuzz/MemoryFile.h"
#include "hi/ConnectionTransports.h"
#include "sys/Text.h"

#include <cstdio>
#include <cstdlib>

namespace {
fuzzfile::MemoryFile* file;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    file = new fuzzfile::MemoryFile;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    file->Hold(data, size);
    const std::wstring name = remembered_port::Read(file->Path());
    if (name.empty())
        return 0;
    std::string bytes;
    const bool named = connection_names::IsSerialPortName(name) && text::ToUtf8(name, bytes) &&
                       !bytes.empty() && bytes.find_first_of("\r\n", 0) == std::string::npos;
    for (wchar_t c : name)
        if (c < 0x20 || c == 0x7F) {
            std::fprintf(stderr, "a control character in the remembered port\n");
            std::abort();
        }
    if (!named) {
        std::fprintf(stderr, "the remembered port is not a serial-port name\n");
        std::abort();
    }
    return 0;
}
