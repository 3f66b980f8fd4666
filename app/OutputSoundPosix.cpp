#include "app/OutputSound.h"

#include "midi/FluidSynthSink.h"
#include "midi/MidiSystem.h"

tOutputSound CheckOutputSound(uint32_t deviceId, bool opened)
{
    using tProblem = tOutputSound::tProblem;
    midisys::tMidiOutCaps caps;
    if (midisys::OutGetDevCaps(deviceId, &caps, sizeof caps) != midisys::kNoError) {
        // The embedded synth is device 0, but is listed only where a
        // SoundFont is installed: with none, nothing at all is listed there.
        if (deviceId == 0 && midisys::FindSynthSoundFont().empty())
            return {tProblem::NoSoundFont, {}};
        return {};
    }
    // Here the embedded synth is the only software synth.
    if (caps.technology != midisys::kTechSoftwareSynth)
        return {};
    const midisys::tSynthOpenReport report = midisys::LastSynthOpenReport();
    if (!opened || report.noSoundFont)
        return {tProblem::NoSoundFont, report.reason};
    if (report.noAudioOutput)
        return {tProblem::NoAudioOutput, report.reason};
    return {};
}

tOutputNotice LatestOutputNotice()
{
    const midisys::tSynthNotice notice = midisys::LastSynthNotice();
    return {notice.number, notice.silent};
}

const char* SoundFontAdvice()
{
    return "Install a General MIDI SoundFont (the package timgm6mb-soundfont or fluid-soundfont-gm)";
}
