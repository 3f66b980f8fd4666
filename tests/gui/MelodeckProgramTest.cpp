// The desktop program as a process: asked to end by a signal, it closes its
// window as the close box would and writes the settings file on the way out;
// --help and --version answer without a display.

#include "MelodeckVersion.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Waits for the child to end; kills it when it has not ended by then.
bool WaitForExit(pid_t pid, int& status, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

class ProgramEndSignal : public ::testing::TestWithParam<int> {};

TEST_P(ProgramEndSignal, ClosesTheWindowAndWritesTheSettings)
{
    const test_support::tTempFolder folder;
    const fs::path dir = folder.Path();
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // A config folder named as a user's home may be: letters outside ASCII and a space.
    const fs::path config = dir / "config Música ü 日本";
    const fs::path settings = config / "melodeck" / "settings.set";

    // The child's own config and runtime folders: no adapters, no user files.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("XDG_CONFIG_HOME=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + config.string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir / "runtime").string());
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = MELODECK_APP;
    char* argv[] = {program.data(), nullptr};

    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    // The settings folder is made while the window is built, after the
    // signals are taken over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(settings.parent_path()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(settings.parent_path()));
    EXPECT_FALSE(fs::exists(settings));

    ASSERT_EQ(kill(pid, GetParam()), 0);
    int status = 0;
    ASSERT_TRUE(WaitForExit(pid, status, std::chrono::seconds(60)));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fs::exists(settings));
    EXPECT_EQ(fs::file_size(settings), 21u);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEndSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// Answered before the toolkit starts, so they work where no display is.
TEST(ProgramCommandLine, HelpAndVersionNeedNoDisplay)
{
    for (const std::string option : {"--version", "--help", "-h"}) {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" MELODECK_APP "' " + option;
        std::string out;
        EXPECT_EQ(test_support::RunCommand(command, out), 0) << option;
        if (option == "--version")
            EXPECT_EQ(out, "melodeck " MELODECK_VERSION "\n");
        else
            EXPECT_EQ(out.rfind("usage: melodeck [--help | --version]\n", 0), 0u) << out;
    }
}

} // namespace
