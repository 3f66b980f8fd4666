#pragma once

#include "midi/MidiSinks.h"

#include <memory>
#include <string>
#include <vector>

// JACK MIDI through libjack itself: RtMidi's JACK backend crashes on openPort
// without a server, and sends everything at frame 0 of the next period.
//
// One client, "melodeck", per process, opened on the first look and kept while
// its server runs; its port "out" is registered when a sink first opens. Every
// call may come from any thread; none starts a server or writes to stderr.
namespace midisys {

// True when a JACK server (or PipeWire's JACK service) answers.
bool JackServerRunning();

// The server's MIDI inputs other than our own, by their JACK names; choosing
// one connects melodeck:out to it while its sink is open. Empty without a server.
std::vector<std::shared_ptr<iMidiDevice>> JackMidiDestinations();

// A sink into melodeck:out, for whoever connects to it; nullptr without a server.
std::shared_ptr<iMidiSink> OpenJackOwnPort();

// The full name of our port ("melodeck:out" unless that client name was taken);
// empty while it is not registered.
std::string JackOwnPortName();

} // namespace midisys
