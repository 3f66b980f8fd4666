// How fast a lost board is noticed and taken back, and what being lost
// costs: the engine and its worker thread against melodeck-boardsim in a
// process of its own, which is killed (as a cable is pulled) and started
// again under the same name, through a virtual adapter and through a serial
// port reached by a stable link.
//
//   noticed:      kill -> the engine has let the board go (title without name)
//   taken back:   emulator started again -> the engine plays it again
//   cpu while lost: CPU time of this whole process per wall-clock second
//   silent:       the name is back but the board does not answer (a hung
//                 board behind a working adapter): CPU, and a disconnect
//                 request served while the worker tries it
//   window stall: the longest the window's 50 ms refresh (a snapshot of
//                 the engine) waited, over the whole run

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
#include <atomic>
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
constexpr double kSilentSeconds = 8.0;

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
    std::vector<double> noticed, takenBack, cpu, silentCpu, disconnect;
};

// The window's refresh as the desktop program does it, every 50 ms on a
// thread of its own: how long the longest one waited.
class tWindowRefresh {
public:
    explicit tWindowRefresh(CKeyboardEngine& engine)
        : thread_([this, &engine] {
              while (!stop_.load()) {
                  const auto t0 = Clock::now();
                  const tEngineSnapshot shown = engine.GetSnapshot();
                  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                  longest_.store(std::max(longest_.load(), ms));
                  (void)shown;
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          })
    {
    }
    ~tWindowRefresh()
    {
        stop_ = true;
        thread_.join();
    }
    double LongestMs() const { return longest_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> longest_{0};
    std::thread thread_;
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

    // Back under its name but silent: tried again and again, less and less
    // often; the user's disconnect does not wait for the try under way.
    for (int round = 0; round < 2; ++round) {
        kill(board, SIGKILL);
        waitpid(board, nullptr, 0);
        unlink(entry.c_str());
        MsUntil([&] { return worker.engine.GetConnectedDeviceName().empty(); });
        std::vector<std::string> silentArgs = boardArgs;
        silentArgs.insert(silentArgs.end(), {"--fault", "silence,count=forever"});
        board = Spawn(silentArgs);
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kSilentSeconds));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        f.silentCpu.push_back(100.0 * (ProcessCpuSeconds() - cpu0) / wall);
        const auto d0 = Clock::now();
        thread.RequestDisconnect();
        f.disconnect.push_back(std::chrono::duration<double, std::milli>(Clock::now() - d0).count());
        kill(board, SIGKILL);
        waitpid(board, nullptr, 0);
        unlink(entry.c_str());
        board = Spawn(boardArgs);
        MsUntil([&] { return thread.RequestConnect(name); }, 10000);
    }
    kill(board, SIGTERM);
    waitpid(board, nullptr, 0);
    Print(route, f.noticed, "noticed", "ms");
    Print(route, f.takenBack, "taken back", "ms");
    Print(route, f.cpu, "cpu while lost", "% of a core");
    Print(route, f.silentCpu, "cpu while silent", "% of a core");
    Print(route, f.disconnect, "disconnect", "ms (while a silent board is tried)");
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
    std::printf("%d rounds each; %.0f s lost per round, then %.0f s silent twice\n", kRounds, kLostSeconds,
                kSilentSeconds);
    tWindowRefresh window(worker->engine);
    const bool adapter =
        Run("adapter", {MELODECK_BOARDSIM, "--serial", "BENCHLOSS", "--adapters-dir", adapters}, L"BENCHLOSS",
            adapters + "/BENCHLOSS", *worker, thread);
    const bool port = Run("serial port", {MELODECK_BOARDSIM, "--no-adapter", "--link", link},
                          std::filesystem::path(link).wstring(), link, *worker, thread);
    std::printf("window stall   longest refresh %8.2f ms\n", window.LongestMs());
    std::printf("goals: noticed <= 1000 ms, taken back <= 3000 ms, <= 0.5 %% cpu while lost or silent, "
                "window never stalled > 50 ms, disconnect <= 100 ms\n");
    const auto s0 = Clock::now();
    thread.Stop();
    std::printf("shut-down      %8.2f ms (goal <= 100 ms)\n",
                std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
    UnregisterSerialDevicePath(link);
    virtual_adapters::SetDirectory("");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return adapter && port ? 0 : 1;
}
