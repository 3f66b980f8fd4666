#pragma once

#include "midi/MidiSinks.h"

#include <memory>

namespace midisys {

// "Melodeck (for other programs)": ports of our own that a DAW or a synth
// program takes its MIDI from: the ALSA sequencer port "Melodeck" where a
// sequencer exists, and melodeck:out where a JACK server runs. Everything the
// chosen device would get goes to both; the device volume as channel volume
// (controller 7) on all sixteen channels.
class tOwnMidiPortDevice : public iMidiDevice {
public:
    static constexpr const wchar_t* kName = L"Melodeck (for other programs)";
    std::wstring Name() const override { return kName; }
    std::shared_ptr<iMidiSink> Open() override;
};

// The entry, or nullptr where neither a sequencer nor a JACK server is there.
std::shared_ptr<iMidiDevice> OwnMidiPortDevice();

} // namespace midisys
