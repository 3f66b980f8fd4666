// ProcessResponse on a streaming record set, the way the receive thread runs
// it for every data frame: checksum, decode into depth-1 histories, stamp.

#include "support/HiFrames.h"

#include <benchmark/benchmark.h>

namespace {

struct Streaming {
    hitest::Chain chain;
    Streaming()
    {
        chain.FeedAll(hitest::BoardCapsFrames());
        chain.caps.FinishCaps();
        // What the engine enables: channel states and slider positions.
        chain.FeedAll({hitest::AllFlags(2, 32), hitest::AllFlags(3, 2)});
        tStatus s;
        chain.caps.SetHistoryDepth(1);
        chain.caps.SetDataFormat(1, 16, s);
        chain.caps.PrepareStore();
        chain.caps.SetCurrentSampleRate(50);
    }
};

void RunFrame(benchmark::State& state, const hitest::Bytes& frame)
{
    Streaming rig;
    uint8_t code = 0;
    uint32_t length = 0;
    hi::ParseResponseHeader(frame[0], frame[1], code, length);
    const uint8_t* body = frame.data() + 2;
    for (auto _ : state) {
        tStatus s;
        rig.chain.responses.ProcessResponse(code, body, length, s);
        if (s.Code() != 0) {
            state.SkipWithError("frame rejected");
            break;
        }
        benchmark::DoNotOptimize(rig.chain.caps.timeStamps.size());
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ChannelStates32(benchmark::State& state)
{
    hitest::Bytes payload(33, 0x00);
    payload[0] = hi::kKindChannelStates;
    for (size_t i = 1; i < payload.size(); i += 3)
        payload[i] = 1;
    RunFrame(state, hitest::Frame(hi::kDataFrame, payload));
}

void BM_TwoSliders(benchmark::State& state)
{
    RunFrame(state, hitest::Frame(hi::kDataFrame, {hi::kKindSliders, 0x01, 0x2C, 0x00, 0x64}));
}

} // namespace

BENCHMARK(BM_ChannelStates32);
BENCHMARK(BM_TwoSliders);
