#pragma once

// A private PulseAudio server for the tests and benchmarks that play through
// a real sound server: its own folder (mktemp -d), a null sink at 48 kHz,
// the native protocol and suspend-on-idle, and a recorder of the sink's
// monitor that does not keep the sink awake. The server asks for real-time
// scheduling, as a desktop's server gets it through RTKit. Linux only, header-only so that
// the benchmarks can use it too.

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_support {

inline int64_t MonotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

inline std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// A folder of the test's own, for a server's sockets (mode 0700, as a
// runtime folder must be). False with the reason in `why`.
inline bool MakePrivateDir(const std::string& prefix, std::string& dir, std::string& why)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        why = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    dir = pattern;
    chmod(dir.c_str(), 0700);
    return true;
}

// Runs a shell command; its exit code, and what it printed in `out`.
inline int RunCommandText(const std::string& command, std::string* out)
{
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    std::string text;
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first sink's state in what `pactl list short sinks` printed:
// RUNNING, IDLE or SUSPENDED.
inline std::string SinkStateIn(const std::string& listed)
{
    for (const char* state : {"SUSPENDED", "RUNNING", "IDLE"})
        if (listed.find(state) != std::string::npos)
            return state;
    return "?";
}

class tPulseServer {
public:
    static constexpr const char* kSink = "melodeck_test";

    tPulseServer() = default;
    ~tPulseServer() { Stop(); }
    tPulseServer(const tPulseServer&) = delete;
    tPulseServer& operator=(const tPulseServer&) = delete;

    // False with the reason in Why(); MissingBinary() when pulseaudio is not
    // installed at all. On success PULSE_SERVER points this process (and
    // every command it runs) at the server.
    // suspendAfterS 0: no suspend-on-idle, the sink runs as long as the server.
    bool Start(int suspendAfterS = 1)
    {
        binary_ = FindProgram("pulseaudio");
        if (binary_.empty()) {
            why_ = "pulseaudio is not installed";
            return false;
        }
        if (!MakePrivateDir("melodeck-pulse", dir_, why_))
            return false;
        suspendAfterS_ = suspendAfterS;
        address_ = "unix:" + dir_ + "/pulse/native";
        setenv("PULSE_SERVER", address_.c_str(), 1);
        return Spawn();
    }

    // Killed at once, as a crash would, and started again in the same folder.
    void Kill()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool Restart() { return Spawn(); }
    const std::string& Address() const { return address_; }

private:
    bool Spawn()
    {
        const int suspendAfterS = suspendAfterS_;
        const std::string log = dir_ + "/server.log";
        const std::string sink = std::string("module-null-sink sink_name=") + kSink + " rate=48000";
        const std::string suspend = suspendAfterS > 0
                                        ? "module-suspend-on-idle timeout=" + std::to_string(suspendAfterS)
                                        : "module-always-sink";
        pid_ = fork();
        if (pid_ == 0) {
            setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
            setenv("HOME", dir_.c_str(), 1);
            unsetenv("PULSE_SERVER");
            if (!std::freopen(log.c_str(), "a", stderr) || !std::freopen("/dev/null", "w", stdout))
                _exit(126);
            execl(binary_.c_str(), binary_.c_str(), "-n", "--daemonize=no", "--exit-idle-time=-1",
                  "--log-target=stderr", "--realtime=yes", "--high-priority=yes", "-L", sink.c_str(), "-L",
                  "module-native-protocol-unix auth-anonymous=1", "-L", suspend.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) {
            why_ = std::string("fork: ") + std::strerror(errno);
            return false;
        }
        for (int i = 0; i < 500; ++i) {
            // Ready once the sink first suspended: an idle null sink runs up
            // to two seconds ahead of the clock until then, which would
            // delay the first stream by as much; a resumed one starts on time.
            if (Pactl("info >/dev/null 2>&1") == 0 && (suspendAfterS <= 0 || SinkState() == "SUSPENDED"))
                return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        why_ = "the server did not answer; its log: " + log;
        return false;
    }

public:
    void Stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (!dir_.empty()) {
            unsetenv("PULSE_SERVER");
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            dir_.clear();
        }
    }

    const std::string& Why() const { return why_; }
    bool MissingBinary() const { return binary_.empty(); }
    pid_t Pid() const { return pid_; }

    // Runs pactl against this server; its exit code.
    int Pactl(const std::string& args, std::string* out = nullptr) const
    {
        return RunCommandText("PULSE_SERVER='" + address_ + "' pactl " + args, out);
    }

    // The sink's state as pactl names it: RUNNING, IDLE or SUSPENDED.
    std::string SinkState() const
    {
        std::string out;
        Pactl("list short sinks", &out);
        return SinkStateIn(out);
    }

    // "yes" or "no" for the first stream that plays to the server; empty
    // when there is none.
    std::string FirstStreamCorked() const
    {
        std::string out;
        Pactl("list sink-inputs", &out);
        const size_t at = out.find("Corked: ");
        return at == std::string::npos ? std::string() : out.substr(at + 8, out.find('\n', at) - at - 8);
    }

private:
    std::string binary_;
    std::string dir_;
    std::string address_;
    std::string why_;
    pid_t pid_ = -1;
    int suspendAfterS_ = 1;
};

// Records the sink's monitor (left channel, 16-bit) with the monotonic time
// at which each stretch of it played. It does not keep the sink awake: while
// the sink is suspended, nothing is recorded.
class tMonitorRecorder {
public:
    struct tStretch {
        size_t firstFrame; // index into Samples()
        int64_t playedUs;  // when that frame played at the sink
    };

    ~tMonitorRecorder() { Stop(); }

    // `server`: the server's address; nullptr for PULSE_SERVER's.
    bool Start(const char* server = nullptr)
    {
        loop_ = pa_threaded_mainloop_new();
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "melodeck-test-monitor");
        pa_context_set_state_callback(
            context_,
            [](pa_context*, void* d) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(d), 0);
            },
            loop_);
        if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        pa_threaded_mainloop_lock(loop_);
        pa_threaded_mainloop_start(loop_);
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                pa_threaded_mainloop_unlock(loop_);
                return false;
            }
            pa_threaded_mainloop_wait(loop_);
        }
        const pa_sample_spec format{PA_SAMPLE_S16LE, 48000, 2};
        stream_ = pa_stream_new(context_, "monitor", &format, nullptr);
        pa_stream_set_read_callback(stream_, &OnRead, this);
        pa_stream_set_state_callback(
            stream_,
            [](pa_stream*, void* d) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(d), 0);
            },
            loop_);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = 48 * 4; // 1 ms
        const std::string source = std::string(tPulseServer::kSink) + ".monitor";
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND | PA_STREAM_ADJUST_LATENCY |
                                           PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        bool ok = pa_stream_connect_record(stream_, source.c_str(), &attr, flags) == 0;
        while (ok && pa_stream_get_state(stream_) != PA_STREAM_READY) {
            ok = PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
            if (ok)
                pa_threaded_mainloop_wait(loop_);
        }
        pa_threaded_mainloop_unlock(loop_);
        return ok;
    }

    void Stop()
    {
        if (!loop_)
            return;
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    std::vector<int16_t> Samples() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return left_;
    }
    std::vector<tStretch> Stretches() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return stretches_;
    }
    // When frame `frame` of Samples() played, from the stretch it is in.
    // When the read that brought frame `frame` arrived: the frame played no
    // later. A bound that holds where the stretches do not (PipeWire's
    // PulseAudio service hands a monitor its frames late and in lumps).
    int64_t ArrivedUs(size_t frame) const
    {
        std::lock_guard<std::mutex> g(lock_);
        const auto after =
            std::upper_bound(arrivals_.begin(), arrivals_.end(), frame,
                             [](size_t f, const std::pair<size_t, int64_t>& a) { return f < a.first; });
        return after == arrivals_.begin() ? -1 : std::prev(after)->second;
    }
    int64_t PlayedUs(size_t frame) const
    {
        std::lock_guard<std::mutex> g(lock_);
        const tStretch* in = nullptr;
        for (const tStretch& s : stretches_)
            if (s.firstFrame <= frame)
                in = &s;
        return in ? in->playedUs + static_cast<int64_t>(frame - in->firstFrame) * 1000000 / 48000 : -1;
    }

private:
    // A null sink mixes a stretch of audio at the moment the stretch's first
    // frame plays, and hands it to its monitor at once: the first frame of
    // what arrives after the reader was idle played no later than it
    // arrived. Frames that arrive together after it play after it, so they
    // say nothing about its time. (A card's sink mixes ahead of what it
    // plays; this recorder is for the null sink of the tests.)
    static void OnRead(pa_stream* s, size_t, void* data)
    {
        auto* self = static_cast<tMonitorRecorder*>(data);
        const int64_t now = MonotonicUs();
        const bool fresh = now - self->lastReadUs_ > kIdleUs;
        self->lastReadUs_ = now;
        bool first = true;
        const void* bytes = nullptr;
        size_t length = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &bytes, &length) == 0 && length > 0) {
            const size_t frames = length / 4;
            std::lock_guard<std::mutex> g(self->lock_);
            const size_t at = self->left_.size();
            // A new stretch where the stream skipped (the sink slept).
            if (self->stretches_.empty() || (first && self->ExpectedLocked(at) < now - kSkipUs))
                self->stretches_.push_back({at, now});
            else if (first && fresh)
                self->stretches_.back().playedUs =
                    std::min(self->stretches_.back().playedUs,
                             now - (self->ExpectedLocked(at) - self->stretches_.back().playedUs));
            first = false;
            self->arrivals_.push_back({at, now});
            if (bytes) {
                const auto* samples = static_cast<const int16_t*>(bytes);
                for (size_t i = 0; i < frames; ++i)
                    self->left_.push_back(samples[2 * i]);
            } else {
                self->left_.insert(self->left_.end(), frames, 0); // a hole in the stream
            }
            pa_stream_drop(s);
        }
    }
    int64_t ExpectedLocked(size_t frame) const
    {
        const tStretch& s = stretches_.back();
        return s.playedUs + static_cast<int64_t>(frame - s.firstFrame) * 1000000 / 48000;
    }

    // A reader idle this long has read everything mixed before.
    static constexpr int64_t kIdleUs = 500;
    static constexpr int64_t kSkipUs = 20000;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    int64_t lastReadUs_ = 0; // on the mainloop's thread
    mutable std::mutex lock_;
    std::vector<int16_t> left_;
    std::vector<tStretch> stretches_;
    std::vector<std::pair<size_t, int64_t>> arrivals_; // first frame of each read, and when it came
};

} // namespace test_support

namespace test_support {

// Ends every stream that plays to the server at `address`, as a mixer's
// "kill" does (pactl has no command for it). False where none was ended.
inline bool KillSinkInputs(const std::string& address)
{
    struct tState {
        pa_mainloop* loop;
        std::vector<uint32_t> inputs;
        int pending = 0;
        bool done = false;
        int killed = 0;
    } state{pa_mainloop_new(), {}};
    pa_context* context = pa_context_new(pa_mainloop_get_api(state.loop), "melodeck-test-kill");
    if (pa_context_connect(context, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        pa_context_unref(context);
        pa_mainloop_free(state.loop);
        return false;
    }
    bool listed = false;
    const int64_t until = MonotonicUs() + 3000000;
    while (!state.done && MonotonicUs() < until) {
        pa_mainloop_iterate(state.loop, 0, nullptr);
        const pa_context_state_t cs = pa_context_get_state(context);
        if (!PA_CONTEXT_IS_GOOD(cs))
            break;
        if (cs == PA_CONTEXT_READY && !listed) {
            listed = true;
            state.pending = 1;
            pa_operation_unref(pa_context_get_sink_input_info_list(
                context,
                [](pa_context* c, const pa_sink_input_info* info, int eol, void* d) {
                    auto* st = static_cast<tState*>(d);
                    if (eol) {
                        st->pending += static_cast<int>(st->inputs.size()) - 1;
                        for (uint32_t index : st->inputs)
                            pa_operation_unref(pa_context_kill_sink_input(
                                c, index,
                                [](pa_context*, int success, void* d2) {
                                    auto* st2 = static_cast<tState*>(d2);
                                    st2->killed += success ? 1 : 0;
                                    st2->done = --st2->pending == 0;
                                },
                                st));
                        st->done = st->pending == 0;
                        return;
                    }
                    if (info)
                        st->inputs.push_back(info->index);
                },
                &state));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(state.loop);
    return state.killed > 0;
}

} // namespace test_support
