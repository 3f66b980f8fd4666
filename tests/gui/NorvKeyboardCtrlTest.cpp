#include "ui/NorvKeyboardCtrl.h"
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/panel.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// 250 pixels wide: seven white keys leave a key area of 245, keys 35 apart.
constexpr int kWidth = 250;
constexpr int kHeight = 100;
constexpr int kKeyArea = 245;
constexpr int kPitch = 35;
constexpr int kBlackHeight = 60; // (3 * 100 + 2) / 5
constexpr int kBelowBlack = 80;  // a row only white keys reach
constexpr int kE = 55;
constexpr int kCSharp = 52;

char Classify(const wxImage& image, int x, int y)
{
    const unsigned char r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
    if (r == 0 && g == 0 && b == 0)
        return 'K';
    if (r == 255 && g == 255 && b == 255)
        return 'W';
    if (r == 192 && g == 192 && b == 192)
        return 'G';
    if (r == 64 && g == 128 && b == 192)
        return 'H';
    return '?';
}

std::string Row(const wxImage& image, int y)
{
    std::string row;
    for (int x = 0; x < image.GetWidth(); ++x)
        row += Classify(image, x, y);
    return row;
}

// A row below the black keys: seven white keys of 34 pixels (outline,
// 32 inside, outline) each followed by one grey column.
std::string WhiteRow(int heldWhiteIndex = -1)
{
    std::string row;
    for (int i = 0; i < 7; ++i)
        row += "K" + std::string(32, i == heldWhiteIndex ? 'H' : 'W') + "K" + "G";
    return row;
}

class KeyboardCtrlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_ = new wxFrame(nullptr, wxID_ANY, "keyboard", wxDefaultPosition, wxSize(400, 300));
        // A frame stretches a lone child; the panel keeps the control's size.
        auto* panel = new wxPanel(frame_, wxID_ANY);
        ctrl_ = new CNorvKeyboardCtrl(panel, 1048, wxPoint(10, 10), wxSize(kWidth, kHeight));
        ctrl_->Disable();
        frame_->Show();
        pristine_ = ctrl_->GetImage().Copy();
    }
    void TearDown() override
    {
        frame_->Destroy();
        gui_test::PumpEvents(20);
    }
    bool SameAsPristine() const
    {
        const wxImage& now = ctrl_->GetImage();
        return now.GetWidth() == pristine_.GetWidth() && now.GetHeight() == pristine_.GetHeight() &&
               std::equal(now.GetData(), now.GetData() + now.GetWidth() * now.GetHeight() * 3,
                          pristine_.GetData());
    }

    wxFrame* frame_ = nullptr;
    CNorvKeyboardCtrl* ctrl_ = nullptr;
    wxImage pristine_;
};

TEST_F(KeyboardCtrlTest, KeyAreaIsCutToWholeWhiteKeys)
{
    EXPECT_EQ(ctrl_->GetWhiteKeyCount(), 7);
    EXPECT_EQ(ctrl_->GetKeyArea(), wxRect(0, 0, kKeyArea, kHeight));
    EXPECT_EQ(ctrl_->GetImage().GetWidth(), kKeyArea);
    EXPECT_EQ(ctrl_->GetImage().GetHeight(), kHeight);
}

TEST_F(KeyboardCtrlTest, WhiteKeysAre34WideWithOneGreyColumnBetween)
{
    const wxImage& image = ctrl_->GetImage();
    EXPECT_EQ(Row(image, kBelowBlack), WhiteRow());
    // The bottom row is the white keys' outlines; at the top the black keys
    // cover every gap but the one between E and F and the last.
    std::string bottom;
    for (int i = 0; i < 7; ++i)
        bottom += std::string(34, 'K') + "G";
    EXPECT_EQ(Row(image, kHeight - 1), bottom);
    std::string top(kKeyArea, 'K');
    top[3 * kPitch - 1] = 'G';
    top[7 * kPitch - 1] = 'G';
    EXPECT_EQ(Row(image, 0), top);
}

TEST_F(KeyboardCtrlTest, BlackKeysAre18WideCentredOnTheLinesAfterCDFGA)
{
    const wxImage& image = ctrl_->GetImage();
    // On the line after white key i the black key spans line-9 .. line+8.
    const int linesWithBlack[] = {1, 2, 4, 5, 6};
    std::string expected = Row(image, kBelowBlack);
    for (int line : linesWithBlack)
        for (int x = line * kPitch - 9; x < line * kPitch + 9; ++x)
            expected[x] = 'K';
    EXPECT_EQ(Row(image, 10), expected);
    // Three fifths high: the last black row is the outline, the next is white.
    EXPECT_EQ(Classify(image, kPitch, kBlackHeight - 1), 'K');
    EXPECT_EQ(Classify(image, kPitch - 5, kBlackHeight - 1), 'K');
    EXPECT_EQ(Classify(image, kPitch - 5, kBlackHeight), 'W');
    // Between E and F no black key: white, outline, grey, outline, white.
    EXPECT_EQ(Row(image, 10).substr(3 * kPitch - 3, 5), "WKGKW");
}

TEST_F(KeyboardCtrlTest, HeldWhiteKeyIsFilledAndReleasedAgain)
{
    ctrl_->SetKeyState(kE, 1);
    EXPECT_TRUE(ctrl_->IsKeyHeld(kE));
    EXPECT_EQ(Row(ctrl_->GetImage(), kBelowBlack), WhiteRow(2));
    // Beside the black keys the upper part of E is held as well.
    EXPECT_EQ(Classify(ctrl_->GetImage(), 2 * kPitch + 17, 10), 'H');
    EXPECT_EQ(Classify(ctrl_->GetImage(), 2 * kPitch + 17, 0), 'K');

    ctrl_->SetKeyState(kE, 0);
    EXPECT_FALSE(ctrl_->IsKeyHeld(kE));
    EXPECT_TRUE(SameAsPristine());
}

TEST_F(KeyboardCtrlTest, OnlyTheLowByteOfTheStateCounts)
{
    struct Case {
        long state;
        bool held;
    };
    const Case cases[] = {{0x101, true}, {0x100, false}, {0xFF, true}, {2, true}, {0x7FFFFF00, false}};
    for (const Case& c : cases) {
        ctrl_->SetKeyState(kCSharp, c.state);
        EXPECT_EQ(ctrl_->IsKeyHeld(kCSharp), c.held) << std::hex << c.state;
        // Inside C#, which sits on the line at 35 (26..43): outline stays black.
        EXPECT_EQ(Classify(ctrl_->GetImage(), kPitch - 5, 10), c.held ? 'H' : 'K') << std::hex << c.state;
        EXPECT_EQ(Classify(ctrl_->GetImage(), kPitch - 9, 10), 'K');
    }
}

TEST_F(KeyboardCtrlTest, KeysOutsideTheOctaveChangeNothingDrawn)
{
    for (int key : {-1, 0, 39, 50, 63, 64, 1000, 0x7FFFFFFF})
        ctrl_->SetKeyState(key, 1);
    EXPECT_TRUE(SameAsPristine());
    for (int key = CNorvKeyboardCtrl::kFirstKey; key <= CNorvKeyboardCtrl::kLastKey; ++key)
        EXPECT_FALSE(ctrl_->IsKeyHeld(key)) << key;
}

// Notes what the control asks to have repainted.
class tRefreshLog : public CNorvKeyboardCtrl {
public:
    using CNorvKeyboardCtrl::CNorvKeyboardCtrl;
    void Refresh(bool eraseBackground, const wxRect* rect) override
    {
        rects.push_back(rect ? *rect : wxRect(GetClientSize()));
        CNorvKeyboardCtrl::Refresh(eraseBackground, rect);
    }
    std::vector<wxRect> rects;
};

TEST_F(KeyboardCtrlTest, OnlyAChangeRepaintsAndOnlyTheKeysItTouches)
{
    auto* log = new tRefreshLog(ctrl_->GetParent(), wxID_ANY, wxPoint(10, 120), wxSize(kWidth, kHeight));
    const wxRect e(2 * kPitch, 0, kPitch, kHeight);
    const wxRect cSharp(kPitch - 9, 0, 18, kBlackHeight);
    EXPECT_EQ(log->KeyRect(kE), e);
    EXPECT_EQ(log->KeyRect(kCSharp), cSharp);
    EXPECT_TRUE(log->KeyRect(kE + 12).IsEmpty());

    log->rects.clear();
    log->SetKeyState(kE, 1);
    log->SetKeyState(kE, 1); // held still: nothing new to show
    log->SetKeyState(kCSharp, 1);
    EXPECT_EQ(log->rects, (std::vector<wxRect>{e, cSharp}));

    log->rects.clear();
    log->ReleaseAll();
    log->ReleaseAll(); // nothing held any more
    EXPECT_EQ(log->rects, (std::vector<wxRect>{wxRect(e).Union(cSharp)}));
    EXPECT_FALSE(log->IsKeyHeld(kE));
    EXPECT_FALSE(log->IsKeyHeld(kCSharp));
}

TEST_F(KeyboardCtrlTest, ReleaseAllClearsEveryKey)
{
    for (int key = CNorvKeyboardCtrl::kFirstKey; key <= CNorvKeyboardCtrl::kLastKey; ++key)
        ctrl_->SetKeyState(key, 1);
    EXPECT_EQ(Row(ctrl_->GetImage(), kBelowBlack).find('W'), std::string::npos);
    ctrl_->ReleaseAll();
    EXPECT_TRUE(SameAsPristine());
}

TEST_F(KeyboardCtrlTest, NotificationsArriveQueuedAndInOrder)
{
    // Posted from another thread, as the engine's worker does.
    std::thread worker([this] {
        for (int i = 0; i < 50; ++i) {
            ctrl_->PostKeyState(kE, 1);
            ctrl_->PostKeyState(kE, 0);
        }
        ctrl_->PostKeyState(kCSharp, 1);
        ctrl_->PostKeyState(kE, 1);
        ctrl_->PostReleaseAll();
        ctrl_->PostKeyState(kCSharp, 0x101);
    });
    worker.join();
    // Nothing is applied until the UI thread handles its events.
    EXPECT_FALSE(ctrl_->IsKeyHeld(kCSharp));
    EXPECT_TRUE(SameAsPristine());

    gui_test::PumpUntil([this] { return ctrl_->IsKeyHeld(kCSharp); }, 2000);
    gui_test::PumpEvents(20);
    EXPECT_TRUE(ctrl_->IsKeyHeld(kCSharp));
    EXPECT_FALSE(ctrl_->IsKeyHeld(kE)); // released by the release-all that came later
}

TEST_F(KeyboardCtrlTest, TakesTheEnginesMessagesAsQueuedEvents)
{
    iKeyNotifyTarget& target = *ctrl_;
    std::thread worker([&] {
        target.Post(kKeyStateMessage, kFirstKeyNumber + 4, 1); // E
        target.Post(kKeyStateMessage, kFirstKeyNumber + 1, 0x101);
        target.Post(kKeyStateMessage, static_cast<uintptr_t>(-1), 1); // no such key
        target.Post(kKeyStateMessage, uintptr_t{1} << 40, 1);
        target.Post(kWmApp + 7, kFirstKeyNumber, 1); // not ours
    });
    worker.join();
    EXPECT_FALSE(ctrl_->IsKeyHeld(kE));
    ASSERT_TRUE(gui_test::PumpUntil([this] { return ctrl_->IsKeyHeld(kCSharp); }, 2000));
    gui_test::PumpEvents(20);
    EXPECT_TRUE(ctrl_->IsKeyHeld(kE));
    EXPECT_FALSE(ctrl_->IsKeyHeld(kFirstKeyNumber)); // the foreign message did nothing

    target.Post(kReleaseAllKeysMessage, 0, 0);
    ASSERT_TRUE(gui_test::PumpUntil([this] { return !ctrl_->IsKeyHeld(kE); }, 2000));
    EXPECT_FALSE(ctrl_->IsKeyHeld(kCSharp));
    EXPECT_TRUE(SameAsPristine());
}

TEST_F(KeyboardCtrlTest, FocusAddsAndRemovesTheDottedFrameTwoPixelsInside)
{
    wxFocusEvent gain(wxEVT_SET_FOCUS, ctrl_->GetId());
    gain.SetEventObject(ctrl_);
    ctrl_->GetEventHandler()->ProcessEvent(gain);
    ASSERT_TRUE(ctrl_->HasFocusFrame());

    // The frame runs on the rectangle (2, 2)-(241, 97), right and bottom
    // exclusive (right edge one further in), inverting every other pixel.
    const wxImage& focused = ctrl_->GetImage();
    const int left = 2, top = 2, right = kKeyArea - 3, bottom = kHeight - 2;
    int changed = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kKeyArea; ++x) {
            const bool onFrame = ((y == top || y == bottom - 1) && x >= left && x < right) ||
                                 ((x == left || x == right - 1) && y > top && y < bottom - 1);
            const bool inverted = onFrame && (x + y) % 2 == 0;
            const unsigned char before = pristine_.GetRed(x, y);
            const unsigned char now = focused.GetRed(x, y);
            if (inverted) {
                EXPECT_EQ(now, 255 - before) << x << "," << y;
                ++changed;
            } else if (now != before) {
                ADD_FAILURE() << "pixel changed off the frame at " << x << "," << y;
            }
        }
    }
    EXPECT_GT(changed, 300);
    EXPECT_EQ(Classify(focused, 2, 2), 'K');                 // white key inside, inverted
    EXPECT_EQ(Classify(focused, 3, 2), 'W');                 // the dot's neighbour is left alone
    EXPECT_EQ(focused.GetRed(3 * kPitch - 1, 2), 255 - 192); // the grey gap between E and F, too

    wxFocusEvent lose(wxEVT_KILL_FOCUS, ctrl_->GetId());
    lose.SetEventObject(ctrl_);
    ctrl_->GetEventHandler()->ProcessEvent(lose);
    EXPECT_FALSE(ctrl_->HasFocusFrame());
    EXPECT_TRUE(SameAsPristine());
}

TEST_F(KeyboardCtrlTest, KeysAndClicksShowNothingHeldByThemselves)
{
    ctrl_->Enable();
    for (wxEventType type : {wxEVT_KEY_DOWN, wxEVT_CHAR, wxEVT_KEY_UP}) {
        wxKeyEvent key(type);
        key.m_keyCode = 'A';
        key.SetEventObject(ctrl_);
        ctrl_->GetEventHandler()->ProcessEvent(key);
    }
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    click.m_x = 80;
    click.m_y = 80;
    click.SetEventObject(ctrl_);
    ctrl_->GetEventHandler()->ProcessEvent(click);
    gui_test::PumpEvents(50);
    for (int key = CNorvKeyboardCtrl::kFirstKey; key <= CNorvKeyboardCtrl::kLastKey; ++key)
        EXPECT_FALSE(ctrl_->IsKeyHeld(key)) << key;
    wxMouseEvent release(wxEVT_LEFT_UP);
    release.m_x = 80;
    release.m_y = 80;
    release.SetEventObject(ctrl_);
    ctrl_->GetEventHandler()->ProcessEvent(release);
    gui_test::PumpEvents(20);
    for (int key = CNorvKeyboardCtrl::kFirstKey; key <= CNorvKeyboardCtrl::kLastKey; ++key)
        EXPECT_FALSE(ctrl_->IsKeyHeld(key)) << key;
}

TEST_F(KeyboardCtrlTest, PaintingCopiesTheImageToTheScreen)
{
    ctrl_->SetKeyState(kE, 1);
    ctrl_->SetKeyState(kCSharp, 1);
    const wxImage shown = gui_test::CaptureWindow(ctrl_);
    gui_test::SaveScreenshot(shown, "keyboard-250px-E-Csharp-held");
    const wxImage& image = ctrl_->GetImage();
    ASSERT_GE(shown.GetWidth(), kKeyArea);
    ASSERT_EQ(shown.GetHeight(), kHeight);
    for (int y : {0, 10, kBlackHeight - 1, kBelowBlack, kHeight - 1})
        EXPECT_EQ(Row(shown, y).substr(0, kKeyArea), Row(image, y)) << "row " << y;
}

} // namespace

namespace {

// Notes what the control sends up when it is played, as "down 51"/"up 51".
struct tPlayLog {
    explicit tPlayLog(wxWindow* parent)
    {
        parent->Bind(EVT_NORV_PLAY_KEY, [this](wxCommandEvent& event) {
            played.push_back((event.GetExtraLong() ? "down " : "up ") + std::to_string(event.GetInt()));
        });
    }
    std::vector<std::string> Take() { return std::exchange(played, {}); }
    std::vector<std::string> played;
};

void SendMouse(wxWindow* window, wxEventType type, int x, int y, bool leftDown)
{
    wxMouseEvent event(type);
    event.m_x = x;
    event.m_y = y;
    event.m_leftDown = leftDown;
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
}

using Strings = std::vector<std::string>;

} // namespace

// A black key lies over the white keys beside it; the grey column after a
// white key still belongs to it; outside the key area there is no key.
TEST_F(KeyboardCtrlTest, KeyAtFindsTheKeyUnderAPoint)
{
    struct Case {
        wxPoint point;
        int key;
    } const cases[] = {
        {{0, 0}, 51},                     // C's corner
        {{kPitch - 10, kBelowBlack}, 51}, // C below C#
        {{kPitch - 10, 10}, 51},          // C left of C#
        {{kPitch - 9, 10}, 52},           // C#'s left edge
        {{kPitch + 8, kBlackHeight - 1}, 52},
        {{kPitch + 9, 10}, 53},            // D right of C#
        {{kPitch - 9, kBlackHeight}, 51},  // just below C#
        {{3 * kPitch - 1, 10}, 55},        // the grey column after E
        {{3 * kPitch, 10}, 56},            // F
        {{6 * kPitch + 8, 10}, 61},        // A#'s right edge
        {{kKeyArea - 1, kHeight - 1}, 62}, // B's last column
        {{kKeyArea, 10}, -1},              // the columns cut off the key area
        {{kWidth - 1, 10}, -1},
        {{-1, 10}, -1},
        {{10, kHeight}, -1},
        {{10, -1}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ctrl_->KeyAt(c.point), c.key) << c.point.x << "," << c.point.y;
    // Every key is found at the centre of where it is drawn.
    for (int key = CNorvKeyboardCtrl::kFirstKey; key <= CNorvKeyboardCtrl::kLastKey; ++key) {
        const wxRect r = ctrl_->KeyRect(key);
        const wxPoint centre(r.x + r.width / 2,
                             CNorvKeyboardCtrl::IsBlackKey(key) ? r.y + r.height / 2 : kBelowBlack);
        EXPECT_EQ(ctrl_->KeyAt(centre), key) << key;
    }
}

TEST_F(KeyboardCtrlTest, TheMousePressesGlidesAndReleases)
{
    ctrl_->Enable();
    tPlayLog log(frame_);
    SendMouse(ctrl_, wxEVT_LEFT_DOWN, 10, kBelowBlack, true); // C
    EXPECT_EQ(log.Take(), Strings{"down 51"});
    EXPECT_EQ(ctrl_->GetMouseKey(), 51);
    SendMouse(ctrl_, wxEVT_MOTION, 20, kBelowBlack, true);              // still C: nothing new
    SendMouse(ctrl_, wxEVT_MOTION, kPitch, 10, true);                   // onto C#
    SendMouse(ctrl_, wxEVT_MOTION, kPitch + 20, 10, true);              // onto D
    SendMouse(ctrl_, wxEVT_MOTION, kWidth - 1, 10, true);               // off the keys
    SendMouse(ctrl_, wxEVT_MOTION, 2 * kPitch + 10, kBelowBlack, true); // back onto E
    EXPECT_EQ(log.Take(), (Strings{"up 51", "down 52", "up 52", "down 53", "up 53", "down 55"}));
    SendMouse(ctrl_, wxEVT_LEFT_UP, 2 * kPitch + 10, kBelowBlack, false);
    EXPECT_EQ(log.Take(), Strings{"up 55"});
    EXPECT_EQ(ctrl_->GetMouseKey(), -1);
    EXPECT_FALSE(ctrl_->HasCapture());

    // Moving without the button plays nothing; nor does a release alone.
    SendMouse(ctrl_, wxEVT_MOTION, 10, kBelowBlack, false);
    SendMouse(ctrl_, wxEVT_LEFT_UP, 10, kBelowBlack, false);
    EXPECT_TRUE(log.Take().empty());
    // The control itself shows nothing held: that is the engine's to say.
    for (int key = CNorvKeyboardCtrl::kFirstKey; key <= CNorvKeyboardCtrl::kLastKey; ++key)
        EXPECT_FALSE(ctrl_->IsKeyHeld(key)) << key;
}

TEST_F(KeyboardCtrlTest, AHeldKeyIsLetGoWhenPlayingStopsOrTheMouseIsTaken)
{
    ctrl_->Enable();
    tPlayLog log(frame_);
    SendMouse(ctrl_, wxEVT_LEFT_DOWN, kPitch, 10, true);
    ctrl_->StopPlaying();
    ctrl_->StopPlaying();
    EXPECT_EQ(log.Take(), (Strings{"down 52", "up 52"}));
    EXPECT_FALSE(ctrl_->HasCapture());
    SendMouse(ctrl_, wxEVT_MOTION, 10, kBelowBlack, true); // no capture: no glide
    EXPECT_TRUE(log.Take().empty());

    SendMouse(ctrl_, wxEVT_LEFT_DOWN, 10, kBelowBlack, true);
    wxMouseCaptureLostEvent lost(ctrl_->GetId());
    lost.SetEventObject(ctrl_);
    ctrl_->GetEventHandler()->ProcessEvent(lost);
    EXPECT_EQ(log.Take(), (Strings{"down 51", "up 51"}));
    ctrl_->StopPlaying();
    EXPECT_TRUE(log.Take().empty());

    // A disabled keyboard cannot be played.
    ctrl_->Disable();
    SendMouse(ctrl_, wxEVT_LEFT_DOWN, 10, kBelowBlack, true);
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(KeyboardCtrlTest, AControlDestroyedWhileTheMouseHoldsAKeyLetsGoOfTheMouse)
{
    ctrl_->Enable();
    SendMouse(ctrl_, wxEVT_LEFT_DOWN, 10, kBelowBlack, true);
    ASSERT_EQ(wxWindow::GetCapture(), ctrl_);
    delete ctrl_;
    ctrl_ = nullptr;
    EXPECT_EQ(wxWindow::GetCapture(), nullptr);
}
