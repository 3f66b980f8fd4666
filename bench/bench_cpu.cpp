// CPU time of the whole process per wall-clock second, with the worker
// thread running: not connected, and connected to a board that streams at
// its highest rate with nothing touched; then the same with the plain waits
// of the first design (1 ms naps in the reader, a plain 5 ms sleep between
// passes) on the same run. The board is melodeck-boardsim in a process of
// its own, so its work is not counted; the MIDI output sounds nothing (a
// synth's rendering is not ours to measure here). Goal: <= 1 % connected
// and idle. bench_programs measures the programs themselves.

#include "bench/PlainWaits.h"
#include "engine/KeyboardWorker.h"
#include "link/VirtualAdapters.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace {

constexpr double kSeconds = 5.0;

struct tUsage {
    double cpuSeconds;
    double wakeUps; // voluntary context switches of every thread: the times it slept and woke
};

tUsage ProcessUsage()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
            double(usage.ru_nvcsw)};
}

// CPU share of one core, and wake-ups, per wall-clock second.
tUsage PerSecond()
{
    const tUsage u0 = ProcessUsage();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const tUsage u1 = ProcessUsage();
    // The measuring thread's own sleep is one of them.
    return {(u1.cpuSeconds - u0.cpuSeconds) / wall, (u1.wakeUps - u0.wakeUps - 1) / wall};
}

} // namespace

int main()
{
    std::string folder = (std::filesystem::temp_directory_path() / "melodeck-bench-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        return 1;
    const std::string adapters = folder + "/adapters";
    virtual_adapters::SetDirectory(adapters);

    bench::tPlainWaitsClock plain;
    sys::SetClock(&plain);
    midisys::ScopedMidiDevices devices{{std::make_shared<midisys::tNullMidiDevice>()}};
    auto worker = std::make_unique<CKeyboardWorker>();
    worker->engine.OpenMidiOutput(0);
    CKeyboardWorkerThread thread;
    if (!thread.Start(*worker))
        return 1;
    const tUsage idle = PerSecond();
    std::printf("cpu per wall second, not connected:          %6.2f %%  wake-ups %7.1f/s\n",
                100.0 * idle.cpuSeconds, idle.wakeUps);

    std::string program = MELODECK_BOARDSIM;
    std::string serialOpt = "--serial", serial = "BENCHCPU", dirOpt = "--adapters-dir";
    char* argv[] = {
        program.data(), serialOpt.data(), serial.data(), dirOpt.data(), const_cast<char*>(adapters.c_str()),
        nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t board = 0;
    const int spawned = posix_spawn(&board, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int result = 0;
    if (spawned != 0) {
        std::printf("cannot start %s\n", program.c_str());
        result = 1;
    } else {
        bool connected = false;
        for (int i = 0; i < 50 && !connected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            connected =
                std::filesystem::exists(adapters + "/" + serial) && thread.RequestConnect(L"BENCHCPU");
        }
        if (connected) {
            const tUsage streaming = PerSecond();
            std::printf("cpu per wall second, connected and idle:     %6.2f %%  wake-ups %7.1f/s  (board "
                        "streaming at 200 Hz)\n",
                        100.0 * streaming.cpuSeconds, streaming.wakeUps);
            // The same threads, with the plain waits of the first design.
            plain.Plain(true);
            const tUsage plainStreaming = PerSecond();
            thread.RequestDisconnect();
            const tUsage plainIdle = PerSecond();
            plain.Plain(false);
            std::printf("plain waits, connected and idle:            %6.2f %%  wake-ups %7.1f/s\n",
                        100.0 * plainStreaming.cpuSeconds, plainStreaming.wakeUps);
            std::printf("plain waits, not connected:                 %6.2f %%  wake-ups %7.1f/s\n",
                        100.0 * plainIdle.cpuSeconds, plainIdle.wakeUps);
            std::printf("goal: <= 1 %% connected and idle\n");
        } else {
            std::printf("the emulated board could not be connected\n");
            result = 1;
        }
        thread.Stop();
        kill(board, SIGTERM);
        waitpid(board, nullptr, 0);
    }
    thread.Stop();
    sys::SetClock(nullptr);
    virtual_adapters::SetDirectory("");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return result;
}
