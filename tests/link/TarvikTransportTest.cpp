/*
 * Tests tCommunicationTarvik against TarvikFake, which records each library call it receives
 * (stamped with the fake clock's time in TimedCalls) and returns the results each test programs
 * into it. Each test drives the link through a tStatus and checks both the final status code and
 * the exact list of recorded calls. A status that already holds an error turns every operation
 * except Purge into a no-op. Only Open, SetLineConfig, Read and Write turn library results into
 * codes. Null pointers are refused before any call, and enumeration yields one name per device
 * index.
 */
#include "link/TarvikTransport.h"
#include "support/TarvikFake.h"
#include "sys/Clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Calls = std::vector<std::string>;

// Open stores the index before connecting, so the refused link still reports 0 while a fresh link
// reports -1; IsOpen on the good link reaches the library as Connected().
TEST(TarvikTransport, OpenConnectsTheIndexAndRecordsItEvenWhenRefused)
{
    TarvikFake fake;
    fake.SetSerials({"A1", "B2"});
    tCommunicationTarvik link;
    EXPECT_EQ(link.AdapterIndex(), -1);

    tStatus s;
    link.Open(1, s);
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(link.AdapterIndex(), 1);
    EXPECT_EQ(link.IsOpen(s), 1);

    // Connect now returns 7, a nonzero result that Open reports as kNotOpen.
    fake.SetResult("Connect", 7);
    tCommunicationTarvik refused;
    tStatus r;
    refused.Open(0, r);
    EXPECT_EQ(r.Code(), status::kNotOpen);
    EXPECT_EQ(refused.AdapterIndex(), 0);
    EXPECT_EQ(fake.Calls(), (Calls{"Connect(1)", "Connected()", "Connect(0)"}));
}

TEST(TarvikTransport, ReadAndWriteMapLibraryStatusToCodes)
{
    struct Case {
        uint8_t result;
        int32_t before; // code already in the status
        int32_t readCode;
        int32_t writeCode;
    };
    // Result 0 means success and clears even a leftover kPending, result 9 gives kPending, and any
    // other nonzero result gives the read or write failure code whatever the status held before.
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, status::kPending, 0, 0}, // success drops a leftover warning
        {9, 0, status::kPending, status::kPending},
        {9, status::kPending, status::kPending, status::kPending},
        {1, 0, status::kReadFailed, status::kWriteFailed},
        {5, status::kPending, status::kReadFailed, status::kWriteFailed},
    };
    for (const Case& c : cases) {
        TarvikFake fake;
        tCommunicationTarvik link;
        // For result 9 the queued counts are partial, so the checks below show that received and
        // written come from the library rather than from the requested length.
        fake.QueueRead({c.result, {0xAB, 0xCD}, c.result == 9 ? 1 : 2});
        fake.QueueWrite({c.result, c.result == 9 ? 1 : -1});

        uint8_t buffer[2] = {0, 0};
        // 0xFFFF is a value neither call can leave, so it proves the count was overwritten.
        uint16_t received = 0xFFFF;
        tStatus r;
        r.SetCode(c.before);
        link.Read(buffer, 2, &received, r);
        EXPECT_EQ(r.Code(), c.readCode) << +c.result;
        // Whatever the library left is passed on as it is.
        EXPECT_EQ(received, c.result == 9 ? 1 : 2) << +c.result;

        const uint8_t frame[3] = {0x08, 0x00, 0x08};
        uint32_t written = 0xFFFF;
        tStatus w;
        w.SetCode(c.before);
        link.Write(frame, 3, &written, w);
        EXPECT_EQ(w.Code(), c.writeCode) << +c.result;
        EXPECT_EQ(written, c.result == 9 ? 1u : 3u) << +c.result;
        EXPECT_EQ(fake.Calls(), (Calls{"UARTRead(2)", "UARTWrite(3)"}));
    }
}

// Each of the four calls lacks one pointer; all end with kMissingArgument and the call list stays
// empty.
TEST(TarvikTransport, MissingPointersNeverReachTheLibrary)
{
    TarvikFake fake;
    tCommunicationTarvik link;
    uint8_t buffer[1];
    uint16_t received;
    uint32_t written;
    tStatus a, b, c, d;
    link.Read(nullptr, 1, &received, a);
    link.Read(buffer, 1, nullptr, b);
    link.Write(nullptr, 1, &written, c);
    link.Write(buffer, 1, nullptr, d);
    for (tStatus* s : {&a, &b, &c, &d})
        EXPECT_EQ(s->Code(), status::kMissingArgument);
    EXPECT_TRUE(fake.Calls().empty());
}

// ScopedFakeClock turns sleeps into virtual time, so each stamp in TimedCalls shows how long the
// step before it waited: ResetDevice takes 700 ms and Purge 100 ms, 800 in all. Every SetTimeouts
// is followed by EnableUART, and Close flushes before Disconnect.
TEST(TarvikTransport, ConnectionSequenceReachesTheLibraryInOrder)
{
    sys::ScopedFakeClock clock;
    TarvikFake fake;
    fake.SetSerials({"A1"});
    fake.SetMaxReceiveBufferLength(4096);
    tCommunicationTarvik link;
    tStatus s;
    link.Open(0, s);
    link.SetTimeouts(1000, 1000, s);
    link.ResetDevice(s);
    link.SetLineConfig(kBoardLineConfig, s);
    EXPECT_EQ(link.GetMaxBufferLength(), 4096);
    link.SetTimeouts(5, 1000, s);
    link.Purge(s);
    link.Close(s);
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(fake.TimedCalls(), (Calls{
                                     "0 Connect(0)",
                                     "0 SetUARTTimeouts(1000,1000)",
                                     "0 EnableUART()",
                                     // the reset pulse: low 200 ms, flush, high, 500 ms to start
                                     "0 SetGPIOValues(251,4)",
                                     "200 FlushBuffers()",
                                     "200 SetGPIOValues(4,4)",
                                     "700 SetPinConfig(0,0,0,0)",
                                     "700 SetUARTConfig(230400,0,0,8,0)",
                                     "700 GetMaxReceiveBufferLength()",
                                     "700 SetUARTTimeouts(5,1000)",
                                     "700 EnableUART()",
                                     "700 PurgeFIFO(0,1)",
                                     "800 FlushBuffers()",
                                     "800 Disconnect()",
                                 }));
    EXPECT_EQ(clock->TotalSlept(), 800u);
}

// Six library methods return the nonzero result 3, yet the status stays 0 through Open,
// SetTimeouts, ResetDevice and Purge; only SetLineConfig turns its result 1 into kNotOpen.
TEST(TarvikTransport, OnlyOpenLineConfigReadAndWriteReportFailures)
{
    TarvikFake fake;
    fake.SetSerials({"A1"});
    for (const char* method :
         {"Disconnect", "EnableUART", "PurgeFIFO", "FlushBuffers", "SetGPIOValues", "SetPinConfig"})
        fake.SetResult(method, 3);
    fake.SetResult("SetUARTConfig", 1);

    sys::ScopedFakeClock clock;
    tCommunicationTarvik link;
    tStatus s;
    link.Open(0, s);
    link.SetTimeouts(1000, 1000, s);
    link.ResetDevice(s);
    link.Purge(s);
    EXPECT_EQ(s.Code(), 0) << "results of the other calls are ignored";
    link.SetLineConfig({230400, 0, 7, 8, 0}, s);
    EXPECT_EQ(s.Code(), status::kNotOpen);
    EXPECT_EQ(fake.Calls().back(), "SetUARTConfig(230400,0,7,8,0)") << "the record goes on unchanged";
    // Close checks the status first, so no FlushBuffers or Disconnect is recorded after the failed
    // line config.
    link.Close(s); // the status holds an error: nothing happens
    EXPECT_EQ(fake.Calls().back(), "SetUARTConfig(230400,0,7,8,0)");
}

// Purge is the one operation that runs on a failed status; it keeps the old code and still waits
// 100 ms before flushing.
TEST(TarvikTransport, PurgeRunsOnAFailedStatusAndTakesAtLeast100ms)
{
    sys::ScopedFakeClock clock;
    TarvikFake fake;
    tCommunicationTarvik link;
    tStatus failed;
    failed.SetCode(status::kReadFailed);
    link.Purge(failed);
    EXPECT_EQ(fake.TimedCalls(), (Calls{"0 PurgeFIFO(0,1)", "100 FlushBuffers()"}));
    EXPECT_GE(clock->TotalSlept(), 100u);
    EXPECT_EQ(failed.Code(), status::kReadFailed);
}

// Every other operation leaves the library, the code, the adapter index and the name list alone
// when the status already holds kTimeout, and IsOpen returns 0.
TEST(TarvikTransport, OperationsOnAFailedStatusLeaveLibraryAndStatusAlone)
{
    TarvikFake fake;
    fake.SetSerials({"A1"});
    tCommunicationTarvik link;
    tStatus failed;
    failed.SetCode(status::kTimeout);
    uint8_t buffer[2] = {0, 0};
    uint16_t received = 0;
    uint32_t written = 0;
    std::vector<std::wstring> names;
    link.Open(0, failed);
    link.SetTimeouts(1, 1, failed);
    link.SetLineConfig(kBoardLineConfig, failed);
    link.ResetDevice(failed);
    link.Read(buffer, 2, &received, failed);
    link.Write(buffer, 2, &written, failed);
    EXPECT_EQ(link.IsOpen(failed), 0);
    link.EnumerateDevices(names, failed);
    link.Close(failed);
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_EQ(failed.Code(), status::kTimeout);
    EXPECT_EQ(link.AdapterIndex(), -1);
    EXPECT_TRUE(names.empty());
}

// Names are appended after what the vector already holds. A serial that cannot be read becomes an
// empty name, so names[1 + i] still belongs to device i.
TEST(TarvikTransport, EnumerationGivesOneNamePerDeviceIndex)
{
    TarvikFake fake;
    fake.SetSerials({"A1", "B2", "C3"});
    fake.FailSerialNumber(1);
    tCommunicationTarvik link;
    std::vector<std::wstring> names{L"kept"};
    tStatus s;
    link.EnumerateDevices(names, s);
    EXPECT_EQ(s.Code(), 0);
    // The unreported serial must not repeat A1: that name would lead to device 0.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"kept", L"A1", L"", L"C3"}));
}

// 250 'Z' bytes come out as 140 wide characters. The invalid byte in the second serial becomes
// '?', and the two-byte sequence in the third becomes the single character U+00F6.
TEST(TarvikTransport, EnumerationConvertsAtMost140Characters)
{
    TarvikFake fake;
    const std::string longSerial(250, 'Z');
    fake.SetSerials({longSerial,
                     "AB\xFF"
                     "C",
                     "K\xC3\xB6rg"});
    tCommunicationTarvik link;
    std::vector<std::wstring> names;
    tStatus s;
    link.EnumerateDevices(names, s);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], std::wstring(140, L'Z'));
    // Taken as UTF-8 whatever the locale: a byte that starts nothing shows as
    // '?' in its one place and does not cut the name short.
    EXPECT_EQ(names[1], L"AB?C");
    EXPECT_EQ(names[2], L"K\u00F6rg");
}
