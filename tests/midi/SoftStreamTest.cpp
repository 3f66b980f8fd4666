#include "midi/MidiSystem.h"
