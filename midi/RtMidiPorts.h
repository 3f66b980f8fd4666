#pragma once

#include "midi/MidiSinks.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace midisys {

// The system's MIDI output ports through RtMidi's ALSA sequencer backend, in
// the sequencer's order; none where there is no sequencer.
std::vector<std::shared_ptr<iMidiDevice>> SystemMidiPorts();

// True where an ALSA sequencer can be opened.
bool AlsaSequencerPresent();

// Melodeck's own ALSA sequencer port, "Melodeck", which other programs
// subscribe to; nullptr without a sequencer.
std::shared_ptr<iMidiSink> OpenAlsaOwnPort();

// The bytes a port receives for a short message, and how many; 0 for what
// cannot go out as one (no status byte, system exclusive, a data byte above
// 127).
size_t ShortMessageBytes(uint32_t message, uint8_t (&bytes)[3]);

} // namespace midisys
