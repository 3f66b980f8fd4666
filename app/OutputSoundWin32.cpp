#include "app/OutputSound.h"

#include "midi/FluidSynthSink.h"
#include "midi/MidiSystem.h"

namespace {

// The embedded synth leads the list where its SoundFont is beside the
// program. Windows' own wavetable synth is a software synth too, and is
// taken to sound.
bool IsEmbeddedSynth(const midisys::tMidiOutCaps& caps)
{
    return caps.technology == midisys::kTechSoftwareSynth && caps.name == midisys::tFluidSynthDevice().Name();
}

} // namespace

tOutputSound CheckOutputSound(uint32_t deviceId, bool opened)
{
    using tProblem = tOutputSound::tProblem;
    midisys::tMidiOutCaps caps;
    if (midisys::OutGetDevCaps(deviceId, &caps, sizeof caps) != midisys::kNoError || !IsEmbeddedSynth(caps))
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
    return "Reinstall Melodeck, which puts its General MIDI SoundFont (TimGM6mb.sf2) beside the program";
}
