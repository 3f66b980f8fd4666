#pragma once

// Response frames of a typical board and a response chain to feed them to.
// Header-only so the fuzzer and the benchmarks can use it without GoogleTest.

#include "hi/Caps.h"
#include "hi/Protocol.h"
#include "hi/ReplyLog.h"
#include "hi/RequestHandlers.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace hitest {

using Bytes = std::vector<uint8_t>;

inline Bytes Frame(uint8_t code, const Bytes& payload)
{
    return hi::EncodeResponseFrame(code, payload);
}

// A capability record (response 0x18) with sub-code and data.
inline Bytes CapsRecord(uint8_t subCode, Bytes data)
{
    data.insert(data.begin(), subCode);
    return Frame(hi::kPlimCaps, data);
}

// Device information and capability records of a board with 32 channels
// (the first 16 in scaled mode 2), a wheel and a slider, and one point group
// of each dimension; it streams every format.
inline std::vector<Bytes> BoardCapsFrames()
{
    Bytes modes(32, 0x00);
    for (int i = 0; i < 16; ++i)
        modes[i] = 0x08;
    Bytes params, words;
    for (uint8_t i = 0; i < 32; ++i) {
        params.insert(params.end(), {static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i)});
        words.insert(words.end(), {0x01, i});
    }
    return {
        Frame(hi::kDeviceInfo, {0x01, 0x10, 0x00, 0x03, 0x37}),
        Frame(hi::kBoardType, {0x02}),
        CapsRecord(1, modes),
        CapsRecord(2, {0x00, 0x01}),
        CapsRecord(3, {24, 25, 26, 27}),
        CapsRecord(3, {28, 29, 30, 31}),
        CapsRecord(4, params),
        CapsRecord(5, words),
        CapsRecord(6, {0x42}),
        CapsRecord(7, {10, 50}),
        CapsRecord(8, {0xFF, 0xFF, 0x00, 0x00}),
        CapsRecord(10, {1, 2, 0, 0x00, 0x10, 0x00, 0x20}),
        CapsRecord(11, {0, 1}),
        CapsRecord(12, {2, 1, 0, 0, 1, 0, 2, 0, 3, 0, 4}),
        CapsRecord(13, {2, 3}),
        CapsRecord(14, {3, 2, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}),
        CapsRecord(15, {4, 5}),
        CapsRecord(0, {}),
    };
}

// Response 0x40 for the kind byte with every element's flag set.
inline Bytes AllFlags(uint8_t kindByte, size_t elements)
{
    Bytes bitmap((elements + 7) / 8, 0x00);
    for (size_t i = 0; i < elements; ++i)
        bitmap[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    bitmap.insert(bitmap.begin(), kindByte);
    return Frame(hi::kKindFlags, bitmap);
}

inline std::vector<Bytes> EnableAllFrames()
{
    return {AllFlags(0, 32), AllFlags(2, 32), AllFlags(3, 2), AllFlags(4, 1), AllFlags(6, 1), AllFlags(8, 1)};
}

// The two chains of a connection over its own records.
struct Chain {
    tCaps caps;
    tReplyLog log;
    tStatus link;
    tResponseProcessor_10 responses;
    tCommandGenerator_10 commands;

    explicit Chain(bool withDefaults = true)
    {
        responses.SetLinks(&caps, &log, &link);
        commands.SetLinks(&caps, &log, &link);
        if (withDefaults) {
            auto* r = new tResponseProcessorDefault;
            r->SetLinks(&caps, &log, &link);
            responses.AppendHandler(r);
            auto* c = new tCommandGeneratorDefault;
            c->SetLinks(&caps, &log, &link);
            commands.AppendHandler(c);
        }
    }
    ~Chain()
    {
        responses.DeleteSuccessors();
        commands.DeleteSuccessors();
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    // Hands a whole frame to the chain as the receive thread does: header
    // parsed, the L body bytes in a buffer of exactly that size.
    void Feed(const Bytes& frame, tStatus& status)
    {
        uint8_t code = 0;
        uint32_t length = 0;
        hi::ParseResponseHeader(frame.at(0), frame.at(1), code, length);
        // A frame shorter than its header says is handed over as far as it goes.
        length = static_cast<uint32_t>(std::min<size_t>(length, frame.size() - 2));
        auto body = std::make_unique<uint8_t[]>(length);
        std::copy(frame.begin() + 2, frame.begin() + 2 + length, body.get());
        responses.ProcessResponse(code, body.get(), length, status);
    }

    // Feeds frames with a fresh status each; returns the first failing code.
    int32_t FeedAll(const std::vector<Bytes>& frames)
    {
        for (const auto& f : frames) {
            tStatus s;
            Feed(f, s);
            if (s.Code() != 0)
                return s.Code();
        }
        return 0;
    }

    // Capabilities read, every element enabled, store prepared for the format.
    bool MakeStreaming(int32_t count, int32_t width, int32_t depth, double rate)
    {
        if (FeedAll(BoardCapsFrames()) != 0)
            return false;
        caps.FinishCaps();
        if (FeedAll(EnableAllFrames()) != 0)
            return false;
        tStatus s;
        caps.SetHistoryDepth(depth);
        caps.SetDataFormat(count, width, s);
        const bool prepared = caps.PrepareStore();
        caps.SetCurrentSampleRate(rate);
        log.Clear();
        return prepared && !s.HasError();
    }
};

} // namespace hitest
