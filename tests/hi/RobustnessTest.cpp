// Every response the processor knows, cut at every length and with each body
// byte changed: the status code the processor reports, and never a read
// outside the body (the body sits on the heap in a block of exactly its size,
// so ASan sees any overrun).

#include "support/HiFrames.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using hitest::Bytes;
using hitest::Chain;
using hitest::Frame;

namespace {

// The state a fresh chain is brought into before a body is fed: Fresh leaves it as built, Caps
// feeds the board's caps frames and finishes them, and the two streaming states call MakeStreaming
// with 16 or 32 as its second argument.
enum class State { Fresh, Caps, Streaming16, Streaming32 };

// One known response: frame holds the two header bytes that ParseResponseHeader reads, then the
// body, whose last byte is the checksum compared against Sum; a null wrongDataLength means the
// case has no data-length rule.
struct Case {
    const char* name;
    State state;
    Bytes frame;
    // Shortest body whose fields are all there: shorter bodies report 274
    // (0: only an empty body does, through the missing checksum).
    uint32_t minLength;
    // A fixed-array data frame also reports 274 when its data is not as long as required.
    std::function<bool(uint32_t length)> wrongDataLength;
};

// An ASSERT failure here is recorded but returns from Prepare only, so the calling loop goes on;
// the log is cleared so it holds only what the response under test adds.
void Prepare(Chain& chain, State state)
{
    switch (state) {
    case State::Fresh:
        break;
    case State::Caps:
        ASSERT_EQ(chain.FeedAll(hitest::BoardCapsFrames()), 0);
        chain.caps.FinishCaps();
        break;
    case State::Streaming16:
        ASSERT_TRUE(chain.MakeStreaming(1, 16, 2, 50));
        break;
    case State::Streaming32:
        ASSERT_TRUE(chain.MakeStreaming(2, 32, 2, 50));
        break;
    }
    chain.log.Clear();
}

// Copies the body into its own block of exactly length bytes, so a zero length gets a valid
// zero-size block rather than a pointer into the case's frame; returns the code the processor left
// in a fresh status.
int32_t Process(Chain& chain, uint8_t code, const uint8_t* bytes, uint32_t length)
{
    auto body = std::make_unique<uint8_t[]>(length);
    std::copy(bytes, bytes + length, body.get());
    tStatus s;
    chain.responses.ProcessResponse(code, body.get(), length, s);
    return s.Code();
}

std::vector<Case> Cases()
{
    // 33 bytes with a first byte of 2, the kind byte of "states 16"; with its checksum the body is
    // 34 bytes, the only length that case's rule accepts.
    Bytes states(33, 0x01);
    states[0] = 2;
    return {
        {"device info", State::Fresh, Frame(0x00, {1, 0x10, 0, 3, 0x31}), 6, nullptr},
        {"device info long", State::Fresh, Frame(0x00, {1, 0x10, 0, 3, 0x31, 9, 9}), 6, nullptr},
        {"board type", State::Fresh, Frame(0x08, {2}), 2, nullptr},
        {"acknowledge", State::Fresh, Frame(0x10, {0}), 2, nullptr},
        {"channels", State::Fresh, hitest::CapsRecord(1, Bytes(32, 0x08)), 2, nullptr},
        {"sliders", State::Caps, hitest::CapsRecord(2, {0, 1}), 2, nullptr},
        {"members", State::Caps, hitest::CapsRecord(3, {4, 5, 6}), 2, nullptr},
        {"params", State::Caps, hitest::CapsRecord(4, Bytes(64, 3)), 2, nullptr},
        {"words", State::Caps, hitest::CapsRecord(5, Bytes(64, 3)), 2, nullptr},
        {"param byte", State::Caps, hitest::CapsRecord(6, {7}), 2, nullptr},
        {"rates", State::Caps, hitest::CapsRecord(7, {10, 50}), 2, nullptr},
        {"settings", State::Caps, hitest::CapsRecord(8, {0xF0, 0x0F, 0xAA, 0x55}), 2, nullptr},
        {"group 1D", State::Caps, hitest::CapsRecord(10, {1, 2, 0, 0, 1, 0, 2}), 2, nullptr},
        {"group 2D", State::Caps, hitest::CapsRecord(12, {1, 2, 0, 0, 1, 0, 2, 0, 3, 0, 4}), 2, nullptr},
        {"group 3D", State::Caps, hitest::CapsRecord(14, Bytes{1, 2, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}),
         2, nullptr},
        {"group members", State::Caps, hitest::CapsRecord(15, {1, 2}), 2, nullptr},
        {"end of caps", State::Caps, hitest::CapsRecord(0, {}), 2, nullptr},
        {"flags", State::Caps, hitest::AllFlags(2, 32), 2, nullptr},
        {"second flags", State::Caps, hitest::AllFlags(0x83, 2), 2, nullptr},
        {"param 0", State::Caps, Frame(0x58, {0, 3, 1, 2}), 2, nullptr},
        {"param 1", State::Caps, Frame(0x58, {1, 31, 1, 2}), 2, nullptr},
        {"param 2", State::Caps, Frame(0x58, {2, 9}), 2, nullptr},
        {"settings flag", State::Caps, Frame(0x68, {31, 1}), 3, nullptr},
        {"states 16", State::Streaming16, Frame(0x28, states), 2, [](uint32_t l) { return l != 34; }},
        {"values 16", State::Streaming16,
         Frame(0x28,
               [] {
                   // 65 bytes led by a 0: with the checksum 66, and any cut shorter than that must
                   // report kBadLength.
                   Bytes b(65, 0x81);
                   b[0] = 0;
                   return b;
               }()),
         2, [](uint32_t l) { return l < 66; }},
        {"pairs 16", State::Streaming16,
         Frame(0x28,
               [] {
                   // 129 bytes led by a 1: with the checksum 130, the shortest length its rule
                   // accepts.
                   Bytes b(129, 0x42);
                   b[0] = 1;
                   return b;
               }()),
         2, [](uint32_t l) { return l < 130; }},
        {"sliders 16", State::Streaming16, Frame(0x28, {3, 1, 0x2C, 0, 0x64}), 2,
         [](uint32_t l) { return l != 6; }},
        {"groups 3D 16", State::Streaming16, Frame(0x28, {8, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}), 2,
         [](uint32_t l) { return l != 14; }},
        {"states 32", State::Streaming32, Frame(0x28, {2, 0, 1, 1, 0, 31, 1}), 2, nullptr},
        {"sliders 32", State::Streaming32, Frame(0x28, {3, 0, 1, 2, 1, 0, 9}), 2, nullptr},
        {"groups 1D 32", State::Streaming32, Frame(0x28, {4, 0, 0, 1, 0, 2}), 2, nullptr},
        {"groups 2D 32", State::Streaming32, Frame(0x28, {6, 0, 0, 1, 0, 2}), 2, nullptr},
        {"groups 3D 32", State::Streaming32, Frame(0x28, {8, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}), 2,
         nullptr},
    };
}

// Expected checksum: the code, the low byte of the length and every body byte but the last, kept
// to 8 bits; for code 0x10 and a 2-byte body starting with 0 it is 0x10 + 2 + 0 = 0x12, and a
// length of 256 adds 0.
uint8_t Sum(uint8_t code, const uint8_t* body, uint32_t length)
{
    uint32_t sum = code + (length & 0xFF);
    for (uint32_t i = 0; i + 1 < length; ++i)
        sum += body[i];
    return static_cast<uint8_t>(sum);
}

} // namespace

// Each cut from 0 up to the full length gets a fresh chain, so one cut leaves no state behind for
// the next.
TEST(Robustness, EveryKnownResponseCutAtEveryLength)
{
    for (const auto& c : Cases()) {
        uint8_t code = 0;
        uint32_t full = 0;
        hi::ParseResponseHeader(c.frame[0], c.frame[1], code, full);
        const uint8_t* body = c.frame.data() + 2;
        for (uint32_t length = 0; length <= full; ++length) {
            Chain chain;
            Prepare(chain, c.state);
            int32_t expected = 0;
            // Length is checked first, so "settings flag" cut to 2 bytes expects kBadLength even
            // with a right checksum; then the checksum against the cut's last byte; then an
            // acknowledge reports its first byte as a signed status, and everything else expects
            // 0.
            if (length == 0 || length < c.minLength || (c.wrongDataLength && c.wrongDataLength(length)))
                expected = status::kBadLength;
            else if (Sum(code, body, length) != body[length - 1])
                expected = status::kChecksum;
            else if (code == hi::kAcknowledge)
                expected = static_cast<int8_t>(body[0]);
            EXPECT_EQ(Process(chain, code, body, length), expected) << c.name << " L=" << length;
        }
    }
}

// Every body byte, the checksum byte included, is changed by +1, +0x80 and +0xFF (-1 in 8 bits);
// each is nonzero mod 256, so the sum always moves.
TEST(Robustness, EveryKnownResponseWithOneByteChanged)
{
    for (const auto& c : Cases()) {
        uint8_t code = 0;
        uint32_t length = 0;
        hi::ParseResponseHeader(c.frame[0], c.frame[1], code, length);
        for (uint32_t i = 0; i < length; ++i) {
            for (uint8_t delta : {0x01, 0x80, 0xFF}) {
                Bytes body(c.frame.begin() + 2, c.frame.end());
                body[i] = static_cast<uint8_t>(body[i] + delta);
                Chain chain;
                Prepare(chain, c.state);
                const int32_t result = Process(chain, code, body.data(), length);
                // For an acknowledge only a first byte that turns positive as a signed byte wins:
                // 0 plus 1 gives 1, but 0x80 and 0xFF read as -128 and -1 and fall through to the
                // checksum case.
                if (code == hi::kAcknowledge && i == 0 && static_cast<int8_t>(body[0]) > 0) {
                    EXPECT_EQ(result, static_cast<int8_t>(body[0])) << c.name; // the board's error wins
                } else if (code == hi::kDataFrame && i == 0 && c.wrongDataLength) {
                    // Another kind: its own length rule or no decoding at all.
                    EXPECT_TRUE(result == status::kChecksum || result == status::kBadLength) << c.name;
                } else {
                    // One changed byte always breaks an additive 8-bit checksum.
                    EXPECT_EQ(result, status::kChecksum) << c.name << " byte " << i << " +" << int(delta);
                }
            }
        }
    }
}

TEST(Robustness, EveryBodyUnderEveryCodeAndState)
{
    // Bodies handed to the wrong handler, in every state: only the codes the
    // chain can give, and ASan watches the reads.
    for (const auto& c : Cases()) {
        const Bytes body(c.frame.begin() + 2, c.frame.end());
        for (State state : {State::Fresh, State::Caps, State::Streaming16, State::Streaming32}) {
            // Steps of 8 give 32 codes, which take in 0x00, 0x08, 0x10, 0x28, 0x58 and 0x68 used
            // by the cases, each run in all four states on a fresh chain.
            for (int code = 0; code < 256; code += 8) {
                Chain chain;
                Prepare(chain, state);
                const int32_t result = Process(chain, static_cast<uint8_t>(code), body.data(),
                                               static_cast<uint32_t>(body.size()));
                const bool known = result == 0 || result == status::kChecksum ||
                                   result == status::kBadLength || result == status::kMissingState ||
                                   result == status::kUnhandled ||
                                   (code == hi::kAcknowledge && result == static_cast<int8_t>(body[0]));
                EXPECT_TRUE(known) << c.name << " code " << code << " gave " << result;
            }
        }
    }
}
