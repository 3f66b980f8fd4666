// The Linux side of the Windows audio tests: a private PulseAudio server
// with a null sink (the one the Linux suites use), a recorder of its monitor
// that does not keep it awake, and the Windows program under Wine as a
// child whose sound goes to that server. The child asks on its standard
// output, in lines that start with "@@probe ", and reads the answer from its
// standard input; everything else it prints is passed through.
//
//   sink_probe WINE PROGRAM.exe [ARGS...]
//
// Questions and answers (times in microseconds of this process's
// CLOCK_MONOTONIC, "our clock"):
//   clock                  -> now on our clock
//   sink                   -> RUNNING, IDLE or SUSPENDED
//   onsets FROM TO LEVEL   -> "N F1 T1 F2 T2 ...": the monitor's frames where
//                             the left channel rises to LEVEL (of 32767) after
//                             at least 1 ms below it, played between FROM
//                             and TO, with the time each played at the sink
//   inputs                 -> the server's streams (sink inputs), in brief
//   kill-inputs            -> how many of them it ended, as a mixer would
//   recorded               -> "SAMPLES STRETCHES PEAK" of the monitor so far
//   cpu                    -> "CHILD SERVER NOW": CPU microseconds used so
//                             far by the child and by the sound server, and
//                             our clock
// Exits with the child's status.
#include "support/PulseServer.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using test_support::MonotonicUs;

// utime + stime of a process, in microseconds; -1 when it is gone.
int64_t CpuUs(pid_t pid)
{
    if (pid <= 0)
        return -1;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return -1;
    char buffer[1024] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    // The name in parentheses may hold spaces: fields are counted after it.
    const std::string text(buffer, n);
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atoll(field.c_str());
        if (i == 15)
            stime = std::atoll(field.c_str());
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? (utime + stime) * 1000000 / ticks : -1;
}

// Ends every stream playing to the server, as a mixer would (pactl has no
// command for it); how many it ended, -1 when the server did not answer.
int KillSinkInputs(const std::string& address)
{
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "sink-probe-kill");
    int killed = -1;
    auto run = [&](pa_operation* op) {
        while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            pa_mainloop_iterate(loop, 1, nullptr);
        if (op)
            pa_operation_unref(op);
    };
    if (pa_context_connect(context, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        pa_context_state_t state;
        while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
            pa_mainloop_iterate(loop, 1, nullptr);
        if (state == PA_CONTEXT_READY) {
            std::vector<uint32_t> ids;
            run(pa_context_get_sink_input_info_list(
                context,
                [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                    if (eol == 0 && info)
                        static_cast<std::vector<uint32_t>*>(data)->push_back(info->index);
                },
                &ids));
            killed = 0;
            for (uint32_t id : ids) {
                int ok = 0;
                run(pa_context_kill_sink_input(
                    context, id,
                    [](pa_context*, int success, void* data) { *static_cast<int*>(data) = success; }, &ok));
                killed += ok ? 1 : 0;
            }
        }
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return killed;
}

std::string Onsets(const test_support::tMonitorRecorder& recorder, int64_t from, int64_t to, int level)
{
    const std::vector<int16_t> samples = recorder.Samples();
    constexpr size_t kQuietFrames = 48; // 1 ms
    std::string found;
    int count = 0;
    size_t quiet = kQuietFrames;
    for (size_t i = 0; i < samples.size(); ++i) {
        const int v = samples[i] < 0 ? -samples[i] : samples[i];
        if (v < level) {
            ++quiet;
            continue;
        }
        if (quiet >= kQuietFrames) {
            const int64_t played = recorder.PlayedUs(i);
            if (played >= from && played < to) {
                ++count;
                found += " " + std::to_string(i) + " " + std::to_string(played);
            }
        }
        quiet = 0;
    }
    return std::to_string(count) + found;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: sink_probe WINE PROGRAM.exe [ARGS...]\n");
        return 2;
    }
    test_support::tPulseServer server;
    // MELODECK_SINK_AWAKE=1: a sink that never suspends.
    const char* awake = std::getenv("MELODECK_SINK_AWAKE");
    if (!server.Start(awake && *awake == '1' ? 0 : 1)) {
        std::fprintf(stderr, "sink_probe: no sound server: %s\n", server.Why().c_str());
        return 1;
    }
    test_support::tMonitorRecorder recorder;
    if (!recorder.Start()) {
        std::fprintf(stderr, "sink_probe: cannot record the sink's monitor\n");
        return 1;
    }
    // A null sink's first wake after the server starts can run it seconds
    // ahead of the clock: woken once here, and left to suspend again, the
    // child's first stream starts on time.
    if (!(awake && *awake == '1')) {
        test_support::RunCommandText("PULSE_SERVER='" + server.Address() +
                                         "' sh -c 'head -c 19200 /dev/zero | pacat --raw --format=s16le "
                                         "--rate=48000 --channels=2' >/dev/null 2>&1",
                                     nullptr);
        for (int i = 0; i < 300 && server.SinkState() != "SUSPENDED"; ++i)
            usleep(10000);
    }
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
        std::perror("sink_probe: pipe");
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        setenv("MELODECK_SINK_PROBE", "1", 1);
        std::vector<char*> args(argv + 1, argv + argc);
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    std::FILE* in = fdopen(fromChild[0], "r");
    std::FILE* out = fdopen(toChild[1], "w");
    char line[4096];
    while (std::fgets(line, sizeof line, in)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const std::string prefix = "@@probe ";
        if (text.compare(0, prefix.size(), prefix) != 0) {
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
            continue;
        }
        std::istringstream ask(text.substr(prefix.size()));
        std::string what;
        ask >> what;
        std::string answer;
        if (what == "clock") {
            answer = std::to_string(MonotonicUs());
        } else if (what == "sink") {
            answer = server.SinkState();
        } else if (what == "onsets") {
            long long from = 0, to = 0;
            int level = 0;
            ask >> from >> to >> level;
            answer = Onsets(recorder, from, to, level);
        } else if (what == "inputs") {
            std::string listed;
            server.Pactl("list sink-inputs | grep -E 'Sink:|Corked:|Sample|Buffer Latency|Sink Latency' | tr "
                         "'\\n\\t' '  '",
                         &listed);
            answer = listed;
        } else if (what == "kill-inputs") {
            answer = std::to_string(KillSinkInputs(server.Address()));
        } else if (what == "recorded") {
            const std::vector<int16_t> samples = recorder.Samples();
            int peak = 0;
            for (int16_t v : samples)
                peak = std::max(peak, v < 0 ? -v : static_cast<int>(v));
            answer = std::to_string(samples.size()) + " " + std::to_string(recorder.Stretches().size()) +
                     " " + std::to_string(peak);
        } else if (what == "cpu") {
            answer = std::to_string(CpuUs(child)) + " " + std::to_string(CpuUs(server.Pid())) + " " +
                     std::to_string(MonotonicUs());
        } else {
            answer = "?";
        }
        std::fprintf(out, "%s\n", answer.c_str());
        std::fflush(out);
    }
    std::fclose(out);
    std::fclose(in);
    int status = 0;
    waitpid(child, &status, 0);
    recorder.Stop();
    server.Stop();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
