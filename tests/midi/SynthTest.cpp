#include "midi/FluidSynthSink.h"
