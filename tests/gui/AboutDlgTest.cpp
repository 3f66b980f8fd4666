/*
 * Tests the About dialog, its hyperlink control and the lookup of the help file, driven by
 * wxWidgets events. Dialogs run inside RunModal, whose script acts from within the modal loop.
 * ShellOpenSpy records what the link or help code asks the platform to open, and MessageBoxCatcher
 * records error boxes instead of showing them. CountInk and Rendered let the link tests judge the
 * link's colour from the pixels it actually draws.
 */
#include "ui/AboutDlg.h"
#include "DialogTestSupport.h"
#include "GuiTestSupport.h"
#include "ui/HelpFile.h"
#include "ui/HyperLinkCtrl.h"
#include "ui/ShellOpen.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/stattext.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>

using dialog_test::RunModal;

namespace {

// Pixels of text drawn in `ink` over `paper`: antialiasing blends the two,
// so a pixel counts when it is mostly ink and lies on the line between them.
size_t CountInk(const wxImage& image, const wxColour& ink, const wxColour& paper)
{
    const int fg[3] = {ink.Red(), ink.Green(), ink.Blue()};
    const int bg[3] = {paper.Red(), paper.Green(), paper.Blue()};
    // Picks the channel on which ink and paper differ most, so the blend ratio below is measured
    // where it is best resolved; a tie keeps the lower channel.
    int widest = 0;
    for (int c = 1; c < 3; ++c)
        if (std::abs(bg[c] - fg[c]) > std::abs(bg[widest] - fg[widest]))
            widest = c;
    size_t n = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const int px[3] = {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
            // a is how far the pixel has moved from paper toward ink on that channel. With ink
            // (0,0,255) on white paper, widest is red, and a pixel (51,51,255) gives a = 204/255 =
            // 0.8.
            const double a = double(bg[widest] - px[widest]) / (bg[widest] - fg[widest]);
            // Pixels under 60% ink are too faint to attribute, and a small overshoot past 1 is
            // tolerated; both kinds are skipped.
            if (a < 0.6 || a > 1.05)
                continue;
            bool onLine = true;
            for (int c = 0; c < 3; ++c)
                onLine &= std::abs(px[c] - (a * fg[c] + (1 - a) * bg[c])) <= 8;
            n += onLine;
        }
    return n;
}

// What the link paints, drawn into an image of its size.
wxImage Rendered(CHyperLinkCtrl* link)
{
    wxBitmap bitmap(link->GetClientSize(), 24);
    {
        // The DC is scoped so that it releases the bitmap before ConvertToImage reads it.
        wxMemoryDC dc(bitmap);
        link->Draw(dc);
    }
    return bitmap.ConvertToImage();
}

TEST(AboutDlg, FirmwareLineAndNewerLineFollowTheVersion)
{
    struct Case {
        bool connected;
        float version;
        const char* text;
        bool newer;
    };
    // Versions below 1.10 show the newer-firmware notice. The float just under 1.1f still prints
    // as 1.10 and counts as current. When not connected, the version is ignored and no notice
    // shows.
    const Case cases[] = {
        {true, 1.0f, "Melodeck Firmware Version: 1.00", true},
        {true, 1.09f, "Melodeck Firmware Version: 1.09", true},
        {true, 1.1f, "Melodeck Firmware Version: 1.10", false},
        {true, std::nextafter(1.1f, 0.0f), "Melodeck Firmware Version: 1.10", false}, // within epsilon
        {true, 2.5f, "Melodeck Firmware Version: 2.50", false},
        {false, 1.0f, "Melodeck Firmware Version: <Not Connected>", false},
        {false, 2.5f, "Melodeck Firmware Version: <Not Connected>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CAboutDlg::FirmwareText(c.connected, c.version), c.text);
        EXPECT_EQ(CAboutDlg::IsNewerFirmwareAvailable(c.connected, c.version), c.newer);
    }
}

TEST(AboutDlg, ShowsTheTextsOfTheTemplateWhenOpened)
{
    const struct {
        bool connected;
        float version;
        const char* shot;
    } cases[] = {{true, 1.0f, "about_firmware_1_0"},
                 {true, 1.1f, "about_firmware_1_1"},
                 {true, 2.5f, "about_firmware_2_5"},
                 {false, 0.0f, "about_not_connected"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        CAboutDlg dlg(c.connected, c.version);
        EXPECT_FALSE(dlg.GetNewerFirmwareText()->IsShown()); // hidden until opened
        const int result = RunModal(dlg, [&] {
            EXPECT_EQ(dlg.GetTitle(), "About Norv Melodeck");
            EXPECT_EQ(dlg.GetFirmwareText()->GetLabel(), CAboutDlg::FirmwareText(c.connected, c.version));
            // Inside the modal loop, the notice is visible exactly when IsNewerFirmwareAvailable
            // says so, while its label is the same in every case.
            EXPECT_EQ(dlg.GetNewerFirmwareText()->IsShown(),
                      CAboutDlg::IsNewerFirmwareAvailable(c.connected, c.version));
            EXPECT_EQ(dlg.GetNewerFirmwareText()->GetLabel(), "(A newer firmware version is available)");
            EXPECT_NE(dlg.FindWindow(CAboutDlg::kUpdateLink), nullptr);
            EXPECT_EQ(dlg.GetUpdateLink()->GetLabel(), "Update");
            EXPECT_EQ(dlg.GetUpdateLink()->GetURL(), link_targets::ProductUpdatePage());
            dialog_test::Screenshot(&dlg, c.shot);
            dialog_test::ClickButton(&dlg, wxID_OK);
        });
        EXPECT_EQ(result, wxID_OK);
    }
}

TEST(AboutDlg, LayoutFollowsTheTemplate)
{
    CAboutDlg dlg(true, 1.1f);
    EXPECT_EQ(dlg.GetId(), CAboutDlg::kResourceId);
    // Every rectangle is compared through DialogRect using the template's coordinates, not fixed
    // pixels.
    EXPECT_EQ(dlg.GetClientSize(), dlg.DialogRect(0, 0, 235, 75).GetSize());
    EXPECT_EQ(dlg.FindWindow(wxID_OK)->GetRect(), dlg.DialogRect(178, 7, 50, 16));
    EXPECT_EQ(dlg.GetFirmwareText()->GetRect(), dlg.DialogRect(40, 35, 188, 8));
    EXPECT_EQ(dlg.GetNewerFirmwareText()->GetRect(), dlg.DialogRect(40, 43, 188, 8));
    bool version = false, notice = false;
    // The version and notice labels are found by scanning the children for one that matches both
    // label and rectangle; the notice's text only has to be non-empty.
    for (const wxWindow* child : dlg.GetChildren()) {
        version |= child->GetLabel() == "Norv Melodeck Version 2.00" &&
                   child->GetRect() == dlg.DialogRect(40, 10, 132, 8);
        notice |= child->GetRect() == dlg.DialogRect(40, 18, 119, 8) && !child->GetLabel().empty();
    }
    EXPECT_TRUE(version);
    EXPECT_TRUE(notice);
}

TEST(HyperLinkCtrl, ShrinksToItsTextKeepingItsCorner)
{
    CAboutDlg dlg(false, 0.0f);
    CHyperLinkCtrl* link = dlg.GetUpdateLink();
    const wxRect slot = dlg.DialogRect(40, 60, 188, 8);
    const wxRect text = link->GetTextRect();
    EXPECT_EQ(text.GetPosition(), slot.GetPosition());
    // With the label Update, the text starts at the slot's top-left corner and is wider than 10
    // pixels but narrower than half the slot.
    EXPECT_LT(text.width, slot.width / 2);
    EXPECT_GT(text.width, 10);
    // One pixel around the text for the focus frame.
    EXPECT_EQ(link->GetRect(), wxRect(text).Inflate(1));

    link->SetLabel("A much longer link text than the word Update");
    EXPECT_EQ(link->GetTextRect().GetPosition(), slot.GetPosition());
    EXPECT_GT(link->GetTextRect().width, text.width * 4);
    EXPECT_EQ(link->GetRect(), wxRect(link->GetTextRect()).Inflate(1));
}

TEST(HyperLinkCtrl, ClickOpensTheTargetAndTurnsTheTextPurple)
{
    dialog_test::ShellOpenSpy shell;
    CAboutDlg dlg(true, 2.5f);
    RunModal(dlg, [&] {
        CHyperLinkCtrl* link = dlg.GetUpdateLink();
        EXPECT_EQ(link->GetCursor().IsOk(), true);
        const wxImage before = Rendered(link);
        const wxColour paper = link->GetBackgroundColour();
        EXPECT_GT(CountInk(before, CHyperLinkCtrl::kLinkColour, paper), 20u);
        EXPECT_EQ(CountInk(before, CHyperLinkCtrl::kVisitedColour, paper), 0u);
        EXPECT_FALSE(link->IsVisited());

        wxMouseEvent down(wxEVT_LEFT_DOWN);
        down.SetEventObject(link);
        link->ProcessWindowEvent(down);
        EXPECT_TRUE(shell.Targets().empty()); // a press alone opens nothing
        wxMouseEvent up(wxEVT_LEFT_UP);
        up.SetEventObject(link);
        // Opening happens on the left-button release, and it marks the link visited.
        link->ProcessWindowEvent(up);

        ASSERT_EQ(shell.Targets().size(), 1u);
        EXPECT_EQ(shell.Targets()[0], link_targets::ProductUpdatePage());
        // A link opens its page as the browser shows it; only the manual is maximised.
        EXPECT_EQ(shell.Shows(), std::vector<shell::tShow>{shell::tShow::Normal});
        EXPECT_TRUE(link->IsVisited());
        const wxImage after = Rendered(link);
        // After the click, the text is drawn only in the visited colour, the reverse of the check
        // before it.
        EXPECT_GT(CountInk(after, CHyperLinkCtrl::kVisitedColour, paper), 20u);
        EXPECT_EQ(CountInk(after, CHyperLinkCtrl::kLinkColour, paper), 0u);
        dialog_test::Screenshot(&dlg, "about_link_visited");
        dialog_test::ClickButton(&dlg, wxID_OK);
    });
}

TEST(HyperLinkCtrl, SpaceReleaseOpensTheLinkOtherKeysDoNot)
{
    dialog_test::ShellOpenSpy shell(false); // the shell's answer does not matter
    CAboutDlg dlg(false, 0.0f);
    RunModal(dlg, [&] {
        CHyperLinkCtrl* link = dlg.GetUpdateLink();
        link->SetURL("https://example.invalid/melodeck");
        wxFocusEvent focus(wxEVT_SET_FOCUS, link->GetId());
        focus.SetEventObject(link);
        link->ProcessWindowEvent(focus);
        EXPECT_TRUE(link->HasFocusFrame());
        // Key-ups of A, Return and Space are sent in that order. Only Space opens the link, so
        // exactly one target is recorded.
        for (int key : {static_cast<int>('A'), static_cast<int>(WXK_RETURN), static_cast<int>(WXK_SPACE)}) {
            wxKeyEvent up(wxEVT_KEY_UP);
            up.m_keyCode = key;
            up.SetEventObject(link);
            link->ProcessWindowEvent(up);
        }
        EXPECT_EQ(shell.Targets(), std::vector<wxString>{"https://example.invalid/melodeck"});
        // The link counts as visited even though the spy answered false.
        EXPECT_TRUE(link->IsVisited());
        wxFocusEvent blur(wxEVT_KILL_FOCUS, link->GetId());
        blur.SetEventObject(link);
        link->ProcessWindowEvent(blur);
        EXPECT_FALSE(link->HasFocusFrame());
        dialog_test::ClickButton(&dlg, wxID_OK);
    });
}

TEST(HyperLinkCtrl, LinkTargetsOpenTheManualsUpdatesSection)
{
    // Both targets point at the updates section of the local manual, with the extension taken from
    // help_file::Extension.
    for (const wxString& target : {link_targets::MakerWebSite(), link_targets::ProductUpdatePage()}) {
        EXPECT_TRUE(target.StartsWith("file://")) << target;
        EXPECT_TRUE(target.EndsWith("/Help." + help_file::Extension() + "#updates")) << target;
    }
    CHyperLinkCtrl link;
    EXPECT_EQ(link.GetURL(), link_targets::MakerWebSite());
}

class HelpTopicsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder name joins the run's random seed with this fixture's address, so separate
        // runs and fixtures are unlikely to share a folder. program_ names a file in it that is
        // never created.
        folder_ = std::filesystem::temp_directory_path() /
                  ("melodeck-help-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                   "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(folder_);
        program_ = (folder_ / "melodeck").string();
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(folder_, ec);
    }

    std::filesystem::path folder_;
    std::string program_;
};

TEST_F(HelpTopicsTest, WithoutAHelpFileTheErrorBoxNamesIt)
{
    dialog_test::MessageBoxCatcher boxes;
    // No Help.html exists, so ShowHelpTopics returns false and reports through one error box
    // captioned with the app's display name.
    EXPECT_FALSE(help_file::ShowHelpTopics(nullptr, program_));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].message, "Could not launch Help.html");
    EXPECT_EQ(boxes.Boxes()[0].caption, wxTheApp->GetAppDisplayName());
    EXPECT_TRUE(boxes.Boxes()[0].style & wxICON_ERROR);
    EXPECT_TRUE(boxes.Boxes()[0].style & wxOK);
}

TEST_F(HelpTopicsTest, OpensTheManualBesideTheProgram)
{
    std::ofstream(folder_ / "Help.html") << "<html></html>";
    dialog_test::ShellOpenSpy shell;
    dialog_test::MessageBoxCatcher boxes;
    EXPECT_TRUE(help_file::ShowHelpTopics(nullptr, program_));
    EXPECT_EQ(shell.Targets(), std::vector<wxString>{(folder_ / "Help.html").string()});
    EXPECT_EQ(shell.Shows(), std::vector<shell::tShow>{shell::tShow::Maximised});
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(HelpTopicsTest, OpensTheInstalledManualWhenNoneIsBesideTheProgram)
{
    // The layout a package installs: <prefix>/bin/melodeck and
    // <prefix>/share/doc/melodeck/Help.html.
    const std::filesystem::path bin = folder_ / "bin";
    const std::filesystem::path doc = folder_ / "share" / "doc" / "melodeck";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(doc);
    std::ofstream(doc / "Help.html") << "<html></html>";
    const wxString program = (bin / "melodeck").string();
    // With nothing beside the program, Locate finds the manual under share/doc/melodeck, next to
    // the bin folder.
    EXPECT_EQ(help_file::Locate(program), (doc / "Help.html").string());
    {
        dialog_test::ShellOpenSpy shell;
        dialog_test::MessageBoxCatcher boxes;
        EXPECT_TRUE(help_file::ShowHelpTopics(nullptr, program));
        EXPECT_EQ(shell.Targets(), std::vector<wxString>{(doc / "Help.html").string()});
        EXPECT_TRUE(boxes.Boxes().empty());
    }
    // A manual beside the program, as in the build tree, comes first.
    std::ofstream(bin / "Help.html") << "<html></html>";
    EXPECT_EQ(help_file::Locate(program), (bin / "Help.html").string());
}

TEST_F(HelpTopicsTest, WithNoManualAnywhereThePathBesideTheProgramIsNamed)
{
    // When no manual exists anywhere, Locate names the path beside the program; an empty program
    // path yields the bare file name.
    EXPECT_EQ(help_file::Locate(program_), (folder_ / "Help.html").string());
    EXPECT_EQ(help_file::Locate(""), "Help.html");
}

TEST_F(HelpTopicsTest, ThePlatformOpenFailsForAMissingFileWithoutStartingAnything)
{
    // No spy: this is the platform's own open, which must not report a
    // missing manual as launched.
    EXPECT_FALSE(shell::Open((folder_ / "Help.html").string()));
    EXPECT_EQ(help_file::PathBeside(""), "Help.html");
    EXPECT_EQ(help_file::PathBeside(program_), (folder_ / "Help.html").string());
}

} // namespace
