// A board that goes away while playing, and comes back: the engine silences
// what sounds, forgets the board's name for the user, and looks for it again
// on the fake clock until it returns or the user disconnects: once a second
// while its name is not listed, less and less often while it is listed but
// does not answer.

#include "engine/KeyboardEngine.h"

#include "engine/RecordingKeyTarget.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "midi/StreamClock.h"
#include "support/FakeTransport.h"
#include "sys/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Each test starts with the engine connected to A1, the MIDI output open, and the recording and
// key reports emptied, so that only what the test itself causes is seen.
class LostBoardTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The responder is set before the listing and Connect because Connect in SetUp must
        // succeed, and only an answering board lets it.
        script.SetResponder(board.Responder());
        script.SetAdapters({L"A1"});
        engine.SetNotifyWindow(&keys);
        ASSERT_TRUE(engine.OpenMidiOutput(0));
        ASSERT_TRUE(engine.Connect(L"A1"));
        // Cleared after the connect, so its own messages and key reports do not count in any test.
        recording->Clear();
        keys.Take();
    }

    // Was a transport made (a listing) since the calls were last cleared?
    bool Listed() const
    {
        // Matches the exact call text "Adapter()" in the script's log since the last ClearCalls.
        const auto calls = script.Calls();
        return std::find(calls.begin(), calls.end(), "Adapter()") != calls.end();
    }

    long OpenCalls() const
    {
        // Counts opens of any index: every call whose text starts with "Open".
        const auto calls = script.Calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& c) { return c.starts_with("Open"); });
    }

    bool SentAllNotesOff() const
    {
        // All notes off is a control change (status 0xB0) to controller 123. Any one such message
        // counts, whatever its channel.
        for (const auto& m : recording->WithStatus(0xB0))
            if (m.Data1() == 123)
                return true;
        return false;
    }

    // The fake clock is declared before the engine. Members are destroyed in reverse order, so the
    // clock outlives the engine that reads it.
    sys::ScopedFakeClock time;
    FakeTransportScript script;
    FakeBoard board;
    std::shared_ptr<midisys::tMidiRecording> recording = std::make_shared<midisys::tMidiRecording>();
    midisys::ScopedMidiDevices devices{{std::make_shared<midisys::tRecordingMidiDevice>(recording)},
                                       std::make_shared<midisys::tVirtualStreamClock>()};
    RecordingKeyTarget keys;
    // Declared last so that the script, devices and key target it uses are built before it and
    // destroyed after it.
    CKeyboardEngine engine{script.Factory()};
};

TEST_F(LostBoardTest, ALostBoardIsSilencedReleasedAndNoLongerNamed)
{
    // C held when the board goes.
    std::vector<std::vector<int32_t>> states(32, std::vector<int32_t>{0});
    // A reading of 1 in slot 5 holds one key, which shows as exactly one note-on (0x90).
    states[5] = {1};
    engine.ApplyChannelReadings(states);
    ASSERT_EQ(recording->WithStatus(0x90).size(), 1u);
    keys.Take();

    // HangUp alone changes nothing; the loss is only noticed on the next Poll.
    script.HangUp();
    engine.Poll();
    EXPECT_FALSE(engine.IsConnected());
    EXPECT_EQ(engine.GetConnectedDeviceName(), L"");
    EXPECT_EQ(engine.GetFirmwareVersion(), 0.0f);
    // The name moves from connected to lost: the user no longer sees it as connected, but the
    // engine keeps it for the search.
    EXPECT_EQ(engine.GetLostDeviceName(), L"A1");
    EXPECT_TRUE(SentAllNotesOff());
    EXPECT_EQ(keys.Take(), std::vector<std::string>{"release all"});

    // Further passes do nothing: no restarts of a reader, nothing sent.
    recording->Clear();
    // Poll never searches on its own. After the loss, 100 passes make no transport call at all,
    // not even a listing; searching is left to LookForLostBoard.
    script.ClearCalls();
    for (int pass = 0; pass < 100; ++pass)
        engine.Poll();
    EXPECT_TRUE(recording->Messages().empty());
    EXPECT_TRUE(script.Calls().empty());
    EXPECT_TRUE(keys.Take().empty());
}

TEST_F(LostBoardTest, ALostBoardIsLookedForOnceASecondAndTakenBackWhenListed)
{
    script.HangUp();
    script.SetAdapters({});
    engine.Poll();
    script.ClearCalls();

    // The clock has not moved since the loss, so this look and the one at 999 ms do nothing. The
    // look at exactly 1000 ms lists the adapters.
    EXPECT_FALSE(engine.LookForLostBoard());
    time->Advance(CKeyboardEngine::kLookForLostBoardMs - 1);
    EXPECT_FALSE(engine.LookForLostBoard());
    EXPECT_FALSE(Listed()) << "looked before a second had passed";
    time->Advance(1);
    EXPECT_FALSE(engine.LookForLostBoard());
    EXPECT_TRUE(Listed());
    // Not listed: nothing opened, and still lost.
    for (const std::string& call : script.Calls())
        EXPECT_EQ(call.rfind("Open", 0), std::string::npos) << call;
    EXPECT_EQ(engine.GetLostDeviceName(), L"A1");

    // A look right after a listing is not due again until another full period has passed.
    script.ClearCalls();
    EXPECT_FALSE(engine.LookForLostBoard());
    EXPECT_FALSE(Listed()) << "looked twice within a second";

    // A1 is now second in the list. Open(1) shows the board is found again by its name, not by the
    // index it had before.
    script.SetAdapters({L"B2", L"A1"});
    time->Advance(CKeyboardEngine::kLookForLostBoardMs);
    EXPECT_TRUE(engine.LookForLostBoard());
    EXPECT_TRUE(engine.IsConnected());
    EXPECT_EQ(engine.GetConnectedDeviceName(), L"A1");
    EXPECT_EQ(engine.GetLostDeviceName(), L"");
    const auto calls = script.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Open(1)"), 1) << "the lost board, by its index now";
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("Open"); }),
        1)
        << "and no other";
}

TEST_F(LostBoardTest, ABoardListedButNotAnsweringIsTriedLessAndLessOften)
{
    script.HangUp();
    engine.Poll();
    board.silentFor = {0x00, 0x08};
    script.SetResponder(board.Responder());
    // Right after a loss the first look is one period away.
    EXPECT_EQ(engine.MsUntilNextLook(), CKeyboardEngine::kLookForLostBoardMs);
    time->Advance(CKeyboardEngine::kLookForLostBoardMs);
    // Each try costs resets and reply waits: after 1 s, then 2, 4 .. 30 s.
    for (uint32_t gap : {2000u, 4000u, 8000u, 16000u, 30000u, 30000u}) {
        script.ClearCalls();
        EXPECT_FALSE(engine.LookForLostBoard());
        EXPECT_EQ(OpenCalls(), 1) << "tried, before a gap of " << gap;
        EXPECT_EQ(engine.GetLostDeviceName(), L"A1");
        EXPECT_EQ(engine.MsUntilNextLook(), gap);
        script.ClearCalls();
        time->Advance(gap - 1);
        EXPECT_FALSE(engine.LookForLostBoard());
        EXPECT_EQ(OpenCalls(), 0) << "tried again within " << gap << " ms";
        time->Advance(1);
    }

    // The loop's last Advance(1) leaves a look due. Once reconnected, nothing is lost, and
    // MsUntilNextLook reports UINT32_MAX.
    board.silentFor.clear();
    script.SetResponder(board.Responder());
    EXPECT_TRUE(engine.LookForLostBoard());
    EXPECT_EQ(engine.GetConnectedDeviceName(), L"A1");
    EXPECT_EQ(engine.MsUntilNextLook(), UINT32_MAX);
}

TEST_F(LostBoardTest, ANameThatAppearsAnewIsTriedAtOnceWhateverTheBackOff)
{
    script.HangUp();
    engine.Poll();
    board.silentFor = {0x00, 0x08};
    script.SetResponder(board.Responder());
    // Four failed tries, each at its due time, leave the next gap at 16000.
    for (int tries = 0; tries < 4; ++tries) {
        time->Advance(engine.MsUntilNextLook());
        EXPECT_FALSE(engine.LookForLostBoard());
    }
    ASSERT_EQ(engine.MsUntilNextLook(), 16000u);

    // Replugged: the device appears again, and this time it answers.
    board.silentFor.clear();
    script.SetResponder(board.Responder());
    // A device change makes the next look due at once (0 ms), so no time has to pass before it.
    engine.DevicesChanged();
    EXPECT_EQ(engine.MsUntilNextLook(), 0u);
    script.ClearCalls();
    EXPECT_TRUE(engine.LookForLostBoard());
    EXPECT_EQ(OpenCalls(), 1);
    EXPECT_EQ(engine.GetConnectedDeviceName(), L"A1");
}

TEST_F(LostBoardTest, AfterTheUsersDisconnectOrAnotherChoiceTheLostBoardIsForgotten)
{
    // The second round starts disconnected after the first round's Disconnect, so it connects
    // again first.
    for (bool disconnect : {true, false}) {
        SCOPED_TRACE(disconnect ? "Disconnect" : "Connect elsewhere");
        if (!engine.IsConnected()) {
            ASSERT_TRUE(engine.Connect(L"A1"));
        }
        script.HangUp();
        engine.Poll();
        ASSERT_EQ(engine.GetLostDeviceName(), L"A1");
        if (disconnect) {
            engine.Disconnect();
        } else {
            // A connect to a name that is not listed fails, yet it still clears the lost name.
            EXPECT_FALSE(engine.Connect(L"NOT-THERE"));
        }
        EXPECT_EQ(engine.GetLostDeviceName(), L"");
        script.ClearCalls();
        // Ten periods later there is still no listing: the engine is no longer searching.
        time->Advance(10 * CKeyboardEngine::kLookForLostBoardMs);
        EXPECT_FALSE(engine.LookForLostBoard());
        EXPECT_FALSE(Listed());
        EXPECT_FALSE(engine.IsConnected());
    }
}

} // namespace
