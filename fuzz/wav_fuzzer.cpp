// The WAV reader the tests and benchmarks trust to find onsets in what was
// played: any bytes, read from a file.

#include "fuzz/MemoryFile.h"
#include "midi/WavFile.h"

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
    midisys::tWavContents contents;
    midisys::ReadWavFile(file->Path(), contents);
    return 0;
}
