// The standard MIDI file reader the tests trust to check recordings: any
// bytes, read from a file.

#include "fuzz/MemoryFile.h"
#include "midi/MidiFile.h"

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
    midisys::tMidiFileContents contents;
    if (midisys::ReadMidiFile(file->Path(), contents) && !contents.events.empty())
        midisys::MidiFileTimeOfTick(contents, contents.events.back().tick);
    return 0;
}
