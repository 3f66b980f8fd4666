// How fast a lost board is noticed and taken back, and what being lost
// costs: the engine and its worker thread against melodeck-boardsim in a
// process of its own, which is killed (as a cable is pulled) and started
// again under the same name, through a virtual adapter and through a serial
// port reached by a stable link.
//
//   noticed:      kill -> the engine has let the board go (title without name)
//   taken back:   emulator started again -> the engine plays it again
//   cpu while lost: CPU time of this whole process per wall-clock second

#include "engine/KeyboardWorker.h"
#include "link/SerialDevicePaths.h"
#include "link/VirtualAdapters.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr double kLostSeconds = 3.0;

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

pid_t Spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Milliseconds until done() holds, polled every millisecond; -1 past the limit.
double MsUntil(const std::function<bool()>& done, double limitMs = 15000)
{
    const auto start = Clock::now();
    for (;;) {
        // done() may wait for the engine's lock (held through a connection):
        // the time is taken once it has answered.
        const bool holds = done();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (holds)
            return ms;
        if (ms > limitMs)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct tFigures {
    std::vector<double> noticed, takenBack, cpu;
};

void Print(const char* route, std::vector<double> v, const char* what, const char* unit)
{
    std::sort(v.begin(), v.end());
    if (v.empty() || v.front() < 0) {
        std::printf("%-12s %-16s failed\n", route, what);
        return;
    }
    std::printf("%-12s %-16s min %8.2f  median %8.2f  max %8.2f %s\n", route, what, v.front(),
                v[v.size() / 2], v.back(), unit);
}

// entry: the name the board leaves behind (adapter entry or link), which the
// system removes when a device is unplugged; a killed emulator cannot.
bool Run(const char* route, const std::vector<std::string>& boardArgs, const std::wstring& name,
         const std::string& entry, CKeyboardWorker& worker, CKeyboardWorkerThread& thread)
{
    pid_t board = Spawn(boardArgs);
    if (board < 0)
        return false;
    if (MsUntil([&] { return thread.RequestConnect(name); }, 10000) < 0) {
        std::printf("%s: the emulated board could not be connected\n", route);
        kill(board, SIGKILL);
        waitpid(board, nullptr, 0);
        return false;
    }
    tFigures f;
    for (int round = 0; round < kRounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(board, SIGKILL); // as a cable is pulled: no goodbye
        waitpid(board, nullptr, 0);
        unlink(entry.c_str());
        f.noticed.push_back(MsUntil([&] { return worker.engine.GetConnectedDeviceName().empty(); }));

        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kLostSeconds));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        f.cpu.push_back(100.0 * (ProcessCpuSeconds() - cpu0) / wall);

        board = Spawn(boardArgs);
        f.takenBack.push_back(MsUntil([&] { return worker.engine.GetConnectedDeviceName() == name; }));
    }
    kill(board, SIGTERM);
    waitpid(board, nullptr, 0);
    Print(route, f.noticed, "noticed", "ms");
    Print(route, f.takenBack, "taken back", "ms");
    Print(route, f.cpu, "cpu while lost", "% of a core");
    return true;
}

} // namespace

int main()
{
    std::string folder = (std::filesystem::temp_directory_path() / "melodeck-bench-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        return 1;
    const std::string adapters = folder + "/adapters";
    const std::string link = folder + "/board-line";
    virtual_adapters::SetDirectory(adapters);
    RegisterSerialDevicePath(link);

    midisys::ScopedMidiDevices devices{{std::make_shared<midisys::tNullMidiDevice>()}};
    auto worker = std::make_unique<CKeyboardWorker>();
    worker->engine.OpenMidiOutput(0);
    CKeyboardWorkerThread thread;
    if (!thread.Start(*worker))
        return 1;
    std::printf("%d rounds each; %.0f s lost per round\n", kRounds, kLostSeconds);
    const bool adapter =
        Run("adapter", {MELODECK_BOARDSIM, "--serial", "BENCHLOSS", "--adapters-dir", adapters}, L"BENCHLOSS",
            adapters + "/BENCHLOSS", *worker, thread);
    const bool port = Run("serial port", {MELODECK_BOARDSIM, "--no-adapter", "--link", link},
                          std::filesystem::path(link).wstring(), link, *worker, thread);
    thread.Stop();
    UnregisterSerialDevicePath(link);
    virtual_adapters::SetDirectory("");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return adapter && port ? 0 : 1;
}
