/*
 * Drives the command generator of a hitest::Chain and checks the request frames it writes, the
 * status codes it reports and the request code it records in the link status. A helper turns each
 * call into a frame plus code, so table cases compare whole byte vectors. Further tests cover
 * missing buffers, codes outside the table, error and warning codes already held by the link or
 * the caller, and appending and deleting chain handlers.
 */
#include "support/HiFrames.h"

#include <gtest/gtest.h>

using hitest::Bytes;
using hitest::Chain;

namespace {

struct Built {
    Bytes frame;
    int32_t code;
};

// An empty parameter list is passed as a null pointer. Length starts at -1, so a call that never
// writes a length yields an empty frame instead of buffer bytes.
Built Generate(Chain& chain, int32_t code, const Bytes& params)
{
    uint8_t buffer[hi::kSendBufferSize] = {};
    int32_t length = -1;
    tStatus s;
    chain.commands.GenerateCommand(code, params.empty() ? nullptr : params.data(), 0, buffer, &length, s);
    Built b{{}, s.Code()};
    if (length >= 0)
        b.frame.assign(buffer, buffer + length);
    return b;
}

} // namespace

TEST(CommandGenerator, BuildsEveryRequestOfTheTable)
{
    // Each expected frame is the code, the parameter count plus one, the parameters, then the low
    // byte of the sum of all earlier bytes. For example, 0x38 + 0x04 + 0x02 + 0xFF + 0x11 = 0x14E
    // gives 0x4E. For 0x50 the first parameter picks the layout: selectors 0 and 1 carry four
    // bytes, selector 2 carries two.
    struct Case {
        int32_t code;
        Bytes params;
        Bytes frame;
    } cases[] = {
        {0x00, {}, {0x00, 0x01, 0x01}},
        {0x08, {}, {0x08, 0x01, 0x09}},
        {0x18, {}, {0x18, 0x01, 0x19}},
        {0x20, {100}, {0x20, 0x02, 0x64, 0x86}},
        {0x28, {0x80}, {0x28, 0x02, 0x80, 0xAA}},
        {0x30, {}, {0x30, 0x01, 0x31}},
        {0x38, {2, 0xFF, 0x11}, {0x38, 0x04, 0x02, 0xFF, 0x11, 0x4E}},
        {0x40, {0x83}, {0x40, 0x02, 0x83, 0xC5}},
        {0x48, {1, 2}, {0x48, 0x03, 0x01, 0x02, 0x4E}},
        {0x50, {0, 1, 2, 3}, {0x50, 0x05, 0x00, 0x01, 0x02, 0x03, 0x5B}},
        {0x50, {1, 0xFF, 0xFF, 0xFF}, {0x50, 0x05, 0x01, 0xFF, 0xFF, 0xFF, 0x53}},
        {0x50, {2, 9}, {0x50, 0x03, 0x02, 0x09, 0x5E}},
        {0x58, {2, 7}, {0x58, 0x03, 0x02, 0x07, 0x64}},
        {0x60, {}, {0x60, 0x01, 0x61}},
        {0x68, {5}, {0x68, 0x02, 0x05, 0x6F}},
    };
    for (const auto& c : cases) {
        Chain chain;
        const Built b = Generate(chain, c.code, c.params);
        EXPECT_EQ(b.code, 0) << c.code;
        EXPECT_EQ(b.frame, c.frame) << c.code;
        EXPECT_EQ(chain.link.LastRequest(), c.code);
    }
}

TEST(CommandGenerator, UnknownSelectorsBuildNothingAndAreNoError)
{
    for (int32_t code : {0x50, 0x58}) {
        Chain chain;
        const Built b = Generate(chain, code, {3, 0, 0, 0});
        EXPECT_EQ(b.code, 0) << code;
        EXPECT_TRUE(b.frame.empty()) << code; // the length output stays as the caller set it
    }
}

TEST(CommandGenerator, CodesOutsideTheTableEndInTheDefaultOrInTheChainsEnd)
{
    // For each of these codes, including a negative one and one above a byte, Chain(true) yields
    // kUnhandled and Chain(false) yields kMissingArgument.
    for (int32_t code : {0x10, 0x70, 0x01, -8, 0x1000}) {
        Chain withDefault(true);
        Chain bare(false);
        EXPECT_EQ(Generate(withDefault, code, {1, 2, 3, 4}).code, status::kUnhandled) << code;
        EXPECT_EQ(Generate(bare, code, {1, 2, 3, 4}).code, status::kMissingArgument) << code;
        // The bookkeeping records the request and carries the error into the link status.
        EXPECT_EQ(withDefault.link.LastRequest(), code);
        EXPECT_EQ(withDefault.link.Code(), status::kUnhandled);
    }
}

TEST(CommandGenerator, MissingBuffersAreReportedInsteadOfWritten)
{
    Chain chain;
    uint8_t frame[8];
    int32_t length = 0;
    tStatus s1, s2, s3;
    // Code 0x20 takes one parameter in the table, so a null parameter pointer counts as missing,
    // just like a null frame or a null length output.
    chain.commands.GenerateCommand(0x20, nullptr, 0, frame, &length, s1);
    chain.commands.GenerateCommand(0x00, nullptr, 0, nullptr, &length, s2);
    chain.commands.GenerateCommand(0x00, nullptr, 0, frame, nullptr, s3);
    EXPECT_EQ(s1.Code(), status::kMissingArgument);
    EXPECT_EQ(s2.Code(), status::kMissingArgument);
    EXPECT_EQ(s3.Code(), status::kMissingArgument);
}

TEST(CommandGenerator, StickyLinkErrorReachesEveryLaterRequest)
{
    Chain chain;
    chain.link.SetCode(status::kTimeout);
    chain.link.SetLastResponse(0x10);
    const Built b = Generate(chain, 0x08, {});
    // The frame is still built, but the caller learns of the link's error.
    EXPECT_EQ(b.frame, (Bytes{0x08, 0x01, 0x09}));
    EXPECT_EQ(b.code, status::kTimeout);
    // lastRequest stays frozen while the link holds an error.
    EXPECT_EQ(chain.link.LastRequest(), 255);
}

TEST(CommandGenerator, WarningOfTheCallerReplacesAWarningOfTheLink)
{
    Chain chain;
    chain.link.SetCode(-1);
    uint8_t frame[8];
    int32_t length = 0;
    tStatus s;
    // The link starts at -1 and ends at 0: the caller's status code, 0 here, takes its place, and
    // the caller's status receives the request code.
    chain.commands.GenerateCommand(0x00, nullptr, 0, frame, &length, s);
    EXPECT_EQ(chain.link.Code(), 0);
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(s.LastRequest(), 0x00);
}

TEST(CommandGenerator, StatusWithAnErrorBuildsNothingAndTouchesNothing)
{
    Chain chain;
    uint8_t frame[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    int32_t length = -1;
    tStatus s;
    s.SetCode(status::kNotOpen);
    chain.commands.GenerateCommand(0x20, Bytes{5}.data(), 0, frame, &length, s);
    // Length, frame and the link's request record all keep their start values, so an error already
    // in the caller's status stops the call before any work.
    EXPECT_EQ(length, -1);
    EXPECT_EQ(frame[0], 0xEE);
    EXPECT_EQ(s.Code(), status::kNotOpen);
    EXPECT_EQ(chain.link.LastRequest(), 255);
}

TEST(RequestHandlers, AppendAndDeleteSuccessorsManageTheChain)
{
    tResponseProcessor_10 head;
    auto* a = new tResponseProcessorDefault;
    auto* b = new tResponseProcessorDefault;
    head.AppendHandler(a);
    head.AppendHandler(b);
    EXPECT_EQ(head.Next(), a);
    EXPECT_EQ(a->Next(), b);
    EXPECT_EQ(b->Next(), nullptr);
    head.DeleteSuccessors(); // ASan reports a leak or double delete if this goes wrong
    EXPECT_EQ(head.Next(), nullptr);
    // A second call on an already empty chain must do nothing.
    head.DeleteSuccessors();
}
