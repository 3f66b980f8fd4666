#pragma once

// What the embedded synth takes from the platform; one translation unit per
// platform (SynthPlatformPosix.cpp, SynthPlatformWin32.cpp). The SoundFonts
// it tries are SynthSoundFontCandidates (FluidSynthSink.h).
namespace midisys {

// FluidSynth's own driver for the card, for where no sound server answers;
// nullptr where the platform has none worth taking, and the synth waits for
// its stream instead.
const char* SynthCardDriver();

} // namespace midisys
