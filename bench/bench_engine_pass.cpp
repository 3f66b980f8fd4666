// Cost of one worker pass of the touch-to-MIDI translation: the control step
// and the channel step, on a device that swallows every message.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/KeyboardEngine.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"

namespace {

class NullKeyTarget : public iKeyNotifyTarget {
public:
    void Post(uint32_t, uintptr_t, intptr_t) override {}
};

void RunPasses(benchmark::State& state, bool touching)
{
    midisys::ScopedMidiDevices devices({std::make_shared<midisys::tNullMidiDevice>()});
    NullKeyTarget keys;
    CKeyboardEngine engine;
    engine.SetNotifyWindow(&keys);
    if (!engine.OpenMidiOutput(0)) {
        state.SkipWithError("no device");
        return;
    }
    // Alternate all keys and a button down with everything up, so that every
    // other pass sends twelve notes and a program change.
    std::vector<std::vector<int32_t>> up(32, std::vector<int32_t>{0});
    std::vector<std::vector<int32_t>> down = up;
    for (int c = 0; c < 12; ++c)
        down[c] = {1};
    down[20] = {1};

    uint32_t pass = 0;
    for (auto _ : state) {
        const auto wheel = static_cast<uint16_t>(359 - (pass * 3) % 360);
        const auto slider = static_cast<uint16_t>((pass * 7) % 512);
        engine.ApplyControlReadings(wheel, slider);
        engine.ApplyChannelReadings(touching && (pass & 1) ? down : up);
        ++pass;
    }
    engine.CloseMidiOutput();
}

void BM_PassNoTouches(benchmark::State& state)
{
    RunPasses(state, false);
}

void BM_PassKeysAndButton(benchmark::State& state)
{
    RunPasses(state, true);
}

} // namespace

BENCHMARK(BM_PassNoTouches);
BENCHMARK(BM_PassKeysAndButton);
