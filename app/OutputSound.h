#pragma once

#include <cstdint>
#include <string>

// Whether the MIDI output the engine has just opened (or failed to open) as
// device `deviceId` can be heard, as far as the program can tell: the
// embedded synth may lack a SoundFont or an audio output. Other outputs are
// taken to sound. One translation unit per platform.
struct tOutputSound {
    enum class tProblem { None, NoSoundFont, NoAudioOutput };
    tProblem problem = tProblem::None;
    std::string reason; // the synth's own words, where it gave any
};

tOutputSound CheckOutputSound(uint32_t deviceId, bool opened);

// How the user gets the embedded synth a SoundFont here: a package to
// install, or the installer that puts one beside the program.
const char* SoundFontAdvice();

// The embedded synth's latest word on its sound output, numbered so that the
// window shows each once: `silent` while its sound server has gone away and
// it waits for one to answer. Number 0: nothing said yet.
struct tOutputNotice {
    uint64_t number = 0;
    bool silent = false;
};

tOutputNotice LatestOutputNotice();
