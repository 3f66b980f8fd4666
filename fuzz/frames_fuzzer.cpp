// Arbitrary bytes as a stream of response frames into a response chain.
// The first byte picks the state of the records: fresh, capabilities read,
// or streaming under one of the six data formats (and the history depth).
// Each body is copied into a heap block of exactly its length, as the
// receive thread hands it over, so any read past it is reported.

#include "sys/Clock.h"
#include "tests/support/HiFrames.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

sys::FakeClock fakeClock(1);

struct Format {
    int32_t count, width;
};
constexpr Format kFormats[] = {{1, 16}, {2, 16}, {4, 16}, {1, 32}, {2, 32}, {4, 32}};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Tick clocks read the time layer: keep runs reproducible.
    sys::SetClock(&fakeClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    hitest::Chain chain;
    const uint8_t state = data[0] % 8;
    const int32_t depth = 1 + (data[0] >> 3) % 4;
    if (state >= 1) {
        // The board's frames are built once: only feeding them is under test.
        static const std::vector<hitest::Bytes> capsFrames = hitest::BoardCapsFrames();
        static const std::vector<hitest::Bytes> enableFrames = hitest::EnableAllFrames();
        chain.FeedAll(capsFrames);
        chain.caps.FinishCaps();
        if (state >= 2) {
            // As a connection starts streaming (and as Chain::MakeStreaming does).
            const Format f = kFormats[state - 2];
            chain.FeedAll(enableFrames);
            tStatus s;
            chain.caps.SetHistoryDepth(depth);
            chain.caps.SetDataFormat(f.count, f.width, s);
            chain.caps.PrepareStore();
            chain.caps.SetCurrentSampleRate(50);
            chain.log.Clear();
        }
    }
    chain.link.Clear(true);

    size_t pos = 1;
    while (pos + 2 <= size) {
        uint8_t code = 0;
        uint32_t length = 0;
        hi::ParseResponseHeader(data[pos], data[pos + 1], code, length);
        pos += 2;
        // The receive thread only delivers complete bodies.
        if (size - pos < length)
            break;
        auto body = std::make_unique<uint8_t[]>(length);
        std::copy(data + pos, data + pos + length, body.get());
        pos += length;
        tStatus s;
        chain.responses.ProcessResponse(code, body.get(), length, s);
        // The connection clears its link status when it restarts the reader.
        if (s.HasError())
            chain.link.Clear(true);
        fakeClock.Advance(7);
    }
    return 0;
}
