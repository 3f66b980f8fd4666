#pragma once

#include "midi/MidiSinks.h"

#include <memory>
#include <vector>

namespace midisys {

// The system's MIDI output ports through RtMidi's ALSA sequencer backend, in
// the sequencer's order; none where there is no sequencer.
std::vector<std::shared_ptr<iMidiDevice>> SystemMidiPorts();

} // namespace midisys
