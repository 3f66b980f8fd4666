/*
 * Tests where DefaultSettingsPath puts the settings file for different XDG_CONFIG_HOME and HOME
 * values, and also the prompter's default-extension helper and the titles of its file dialogs.
 * Each fixture test works in a per-process folder under the temp directory. Environment variables
 * are changed only through ScopedEnv, so later tests see the environment as it was.
 */
#include "app/SettingsPath.h"
#include "DialogTestSupport.h"
#include "app/Prompter.h"

#include <gtest/gtest.h>

#include <wx/filedlg.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied into a std::string before setenv runs, because the pointer from
    // getenv may not survive the change. A null value unsets the variable, which is how the unset
    // case is tested.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Kept as a pointer, so the name must outlive this object; the string literals used here do.
    const char* name_;
    std::optional<std::string> old_;
};

class SettingsPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::temp_directory_path() / ("melodeck-settings-path-" + std::to_string(getpid()));
        // Removes anything left by an earlier run with the same process id, so the directory
        // checks below start from nothing.
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

TEST_F(SettingsPathTest, LivesInTheUsersConfigFolderWhichIsCreated)
{
    struct Case {
        const char* xdg; // nullptr: unset
        fs::path expectedBase;
    };
    const std::string xdg = (root_ / "xdg").string();
    // Only an absolute, non-empty XDG_CONFIG_HOME replaces HOME/.config. For example,
    // "relative/config" falls back to root_/home/.config. Every case also checks that the melodeck
    // folder was created.
    const Case cases[] = {
        {xdg.c_str(), root_ / "xdg"},
        {nullptr, root_ / "home" / ".config"},
        {"", root_ / "home" / ".config"},
        {"relative/config", root_ / "home" / ".config"}, // only absolute values count
    };
    ScopedEnv home("HOME", (root_ / "home").c_str());
    for (const Case& c : cases) {
        ScopedEnv env("XDG_CONFIG_HOME", c.xdg);
        const fs::path path = DefaultSettingsPath();
        EXPECT_EQ(path, c.expectedBase / "melodeck" / "settings.set") << (c.xdg ? c.xdg : "(unset)");
        EXPECT_TRUE(fs::is_directory(c.expectedBase / "melodeck"));
    }
}

TEST(PrompterTest, SaveNamesGetTheDefaultExtension)
{
    // .set is added only when the file name has no extension. A dot in a folder name such as dir.d
    // does not count, and an empty name stays empty.
    EXPECT_EQ(WithDefaultExtension("/tmp/Presets"), "/tmp/Presets.set");
    EXPECT_EQ(WithDefaultExtension("/tmp/Presets.set"), "/tmp/Presets.set");
    EXPECT_EQ(WithDefaultExtension("/tmp/mine.bak"), "/tmp/mine.bak");
    EXPECT_EQ(WithDefaultExtension("/tmp/dir.d/Presets"), "/tmp/dir.d/Presets.set");
    EXPECT_EQ(WithDefaultExtension(""), "");
    EXPECT_EQ(kSettingsFileFilter, "Melodeck Settings (*.set)|*.set|All Files (*.*)|*.*");
}

TEST(PrompterTest, FileDialogsAreTitledOpenAndSaveAs)
{
    struct Case {
        bool save;
        const char* title;
    };
    for (const Case c : {Case{false, "Open"}, Case{true, "Save As"}}) {
        std::vector<wxString> titles;
        long style = 0;
        // The file dialog passes through the modal hooks twice (its own and
        // the dialog's), so the script may run twice for the one dialog.
        dialog_test::ModalScript script([&](wxDialog& dlg) {
            auto* files = dynamic_cast<wxFileDialog*>(&dlg);
            ASSERT_NE(files, nullptr);
            titles.push_back(files->GetMessage());
            style = files->GetWindowStyle();
            // A later pass through the hooks can find the dialog no longer modal, so EndModal is
            // called only while it is.
            if (dlg.IsModal())
                dlg.EndModal(wxID_CANCEL);
        });
        CDialogPrompter prompter;
        wxString path;
        EXPECT_FALSE(c.save ? prompter.ChooseSavePath(nullptr, path)
                            : prompter.ChooseOpenPath(nullptr, path));
        ASSERT_FALSE(titles.empty()) << c.title;
        for (const wxString& title : titles)
            EXPECT_EQ(title.utf8_string(), c.title);
        // wxFD_SAVE must be set for Save As and clear for Open.
        EXPECT_EQ((style & wxFD_SAVE) != 0, c.save) << c.title;
    }
}

} // namespace
