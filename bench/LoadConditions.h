#pragma once

// The conditions a latency bench measures in, one after the other in one run:
// a quiet machine; beside two busy loops (as two compile jobs keep both cores
// of a small machine busy); beside a private PipeWire graph that plays (its
// data threads at SCHED_FIFO 88, as a desktop's sound server runs them).
// POSIX only. Every process started here is in a process group of its own
// and ended through it; nothing else is touched.
//
// The private graph: pipewire, wireplumber and pipewire-pulse with copies of
// the shipped configuration in a mktemp -d XDG_RUNTIME_DIR, a null sink, a
// private session bus, and pw-cat playing a sine into the sink at a 256-frame
// latency, over and over.

#include "midi/RealtimeThread.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

enum class tLoad { Quiet, BusyLoops, PipeWire };

inline const char* LoadName(tLoad load)
{
    switch (load) {
    case tLoad::Quiet:
        return "quiet";
    case tLoad::BusyLoops:
        return "beside two busy loops";
    case tLoad::PipeWire:
        return "beside a playing PipeWire graph";
    }
    return "?";
}

inline std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

// The threads of process pid that run real-time: "name FIFO 88, ..." (the
// thread's own name where it set one).
inline std::string RealtimeThreadsOf(const std::string& pid)
{
    std::string out;
    DIR* tasks = opendir(("/proc/" + pid + "/task").c_str());
    if (!tasks)
        return out;
    while (dirent* t = readdir(tasks)) {
        const std::string tid = t->d_name;
        if (tid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int id = std::stoi(tid);
        sched_param param{};
        // Without SCHED_RESET_ON_FORK, which the servers set along with it.
        const int policy = sched_getscheduler(id) & ~SCHED_RESET_ON_FORK;
        if ((policy != SCHED_FIFO && policy != SCHED_RR) || sched_getparam(id, &param) != 0)
            continue;
        std::ifstream comm("/proc/" + pid + "/task/" + tid + "/comm");
        std::string name;
        std::getline(comm, name);
        out += (out.empty() ? "" : ", ") + name + (policy == SCHED_FIFO ? " FIFO " : " RR ") +
               std::to_string(param.sched_priority);
    }
    closedir(tasks);
    return out;
}

// The same for every process of group `group`.
inline std::string RealtimeThreadsOfGroup(pid_t group)
{
    std::string out;
    DIR* proc = opendir("/proc");
    if (!proc)
        return out;
    while (dirent* p = readdir(proc)) {
        const std::string pid = p->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || getpgid(std::stoi(pid)) != group)
            continue;
        const std::string threads = RealtimeThreadsOf(pid);
        if (!threads.empty())
            out += (out.empty() ? "" : ", ") + threads;
    }
    closedir(proc);
    return out;
}

inline std::string GrantName(midisys::tRealtimeState s)
{
    using midisys::tRealtimeGrant;
    switch (s.grant) {
    case tRealtimeGrant::None:
        return "not started";
    case tRealtimeGrant::Off:
        return "normal (not asked)";
    case tRealtimeGrant::Pending:
        return "RTKit asked, no answer";
    case tRealtimeGrant::Refused:
        return "normal (refused)";
    case tRealtimeGrant::Fifo:
        return "SCHED_FIFO " + std::to_string(s.priority);
    case tRealtimeGrant::Rtkit:
        return "SCHED_FIFO " + std::to_string(s.priority) + " by RTKit";
    case tRealtimeGrant::Mmcss:
        return "MMCSS level " + std::to_string(s.priority);
    }
    return "?";
}

// What the last reader and worker were granted.
inline std::string GrantedPriorities()
{
    return "reader " + GrantName(midisys::RealtimeStateOf(midisys::tRealtimeRole::Reader)) + ", worker " +
           GrantName(midisys::RealtimeStateOf(midisys::tRealtimeRole::Worker));
}

// Started in a process group of its own, output to a log file; -1 on failure.
inline pid_t StartGroup(const std::vector<std::string>& argv, const std::string& log)
{
    // Made before the fork: the child of a threaded process only execs.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    // Both sides set the group, so it exists before either goes on.
    if (pid > 0)
        setpgid(pid, pid);
    return pid;
}

inline void EndGroup(pid_t& group)
{
    if (group <= 0)
        return;
    kill(-group, SIGTERM);
    bool reaped = false;
    for (int i = 0; i < 100 && !reaped; ++i) {
        reaped = waitpid(group, nullptr, WNOHANG) != 0;
        if (!reaped)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The rest of the group (the daemons the shell started) gets a moment too.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(-group, SIGKILL);
    if (!reaped)
        waitpid(group, nullptr, 0);
    group = -1;
}

// Two processes that spin at normal priority until ended.
class tBusyLoops {
public:
    bool Start()
    {
        for (pid_t& pid : pids_) {
            pid = fork();
            if (pid == 0) {
                setpgid(0, 0);
                volatile uint64_t n = 0;
                for (;;)
                    n = n + 1;
            }
            if (pid < 0)
                return false;
            setpgid(pid, pid);
        }
        return true;
    }
    ~tBusyLoops() { Stop(); }
    void Stop()
    {
        for (pid_t& pid : pids_)
            EndGroup(pid);
    }

private:
    pid_t pids_[2] = {-1, -1};
};

// The private PipeWire graph, playing.
class tPipeWireGraph {
public:
    ~tPipeWireGraph() { Stop(); }

    bool Start(std::string& error)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "melodeck-pw-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            error = "no temporary folder";
            return false;
        }
        dir_ = pattern;
        if (!WriteConfig(error) || !WriteSine())
            return false;
        const std::string script = "dir=" + dir_ + R"sh(
export XDG_RUNTIME_DIR=$dir HOME=$dir/home PIPEWIRE_CONFIG_DIR=$dir/pw
export WIREPLUMBER_CONFIG_DIR=$dir/wp WIREPLUMBER_DATA_DIR=$dir/wp DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus
dbus-daemon --session --nofork --address=unix:path=$dir/bus &
sleep 0.2
pipewire &
sleep 0.3
wireplumber &
sleep 0.3
pipewire-pulse &
i=0
until [ "$(pactl get-default-sink 2>/dev/null)" = null ]; do
  i=$((i+1)); [ $i -gt 100 ] && exit 3; sleep 0.1
done
echo ready > $dir/ready
while :; do pw-cat -p --latency 256 $dir/sine.wav || sleep 1; done
)sh";
        group_ = StartGroup({"sh", "-c", script}, dir_ + "/graph.log");
        if (group_ < 0) {
            error = "cannot start sh";
            return false;
        }
        for (int i = 0; i < 150; ++i) {
            if (std::filesystem::exists(dir_ + "/ready"))
                break;
            if (waitpid(group_, nullptr, WNOHANG) != 0) {
                // The shell gave up; what it started may still run.
                kill(-group_, SIGKILL);
                group_ = -1;
                error = "the graph did not start (pipewire, wireplumber, pipewire-pulse, dbus-daemon)";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!std::filesystem::exists(dir_ + "/ready")) {
            error = "the graph did not become ready in 15 s";
            Stop();
            return false;
        }
        // pw-cat's stream links and the sink starts running.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return true;
    }

    void Stop()
    {
        EndGroup(group_);
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }

    std::string RealtimeThreads() const
    {
        return group_ > 0 ? RealtimeThreadsOfGroup(group_) : std::string();
    }

private:
    static bool Edit(const std::string& path, const std::string& from, const std::string& to)
    {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        const size_t at = text.find(from);
        if (at == std::string::npos)
            return false;
        text.replace(at, from.size(), to);
        std::ofstream(path) << text;
        return true;
    }

    bool WriteConfig(std::string& error)
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directories(dir_ + "/pw", ec);
        fs::create_directories(dir_ + "/home", ec);
        for (const auto& e : fs::directory_iterator("/usr/share/pipewire", ec))
            if (e.path().extension() == ".conf")
                fs::copy_file(e.path(), dir_ + "/pw/" + e.path().filename().string(), ec);
        fs::copy("/usr/share/wireplumber", dir_ + "/wp", fs::copy_options::recursive, ec);
        const bool edited =
            Edit(dir_ + "/pw/pipewire.conf", "context.objects = [",
                 "context.objects = [\n    { factory = adapter args = { factory.name = "
                 "support.null-audio-sink "
                 "node.name = \"null\" media.class = \"Audio/Sink\" audio.position = [ FL FR ] "
                 "audio.rate = 48000 monitor.channel-volumes = true } }") &&
            Edit(dir_ + "/wp/main.lua.d/90-enable-all.lua", "alsa_monitor.enable()", "-- alsa_monitor") &&
            Edit(dir_ + "/wp/main.lua.d/90-enable-all.lua", "v4l2_monitor.enable()", "-- v4l2_monitor") &&
            Edit(dir_ + "/wp/main.lua.d/90-enable-all.lua", "libcamera_monitor.enable()", "-- libcamera") &&
            Edit(dir_ + "/wp/wireplumber.conf", "{ name = bluetooth.lua", "# { name = bluetooth.lua");
        if (!edited)
            error = "PipeWire's or WirePlumber's shipped configuration is missing or differs (packages "
                    "pipewire, wireplumber, pipewire-pulse)";
        return edited;
    }

    // 10 s of a quiet 440 Hz sine, 48 kHz stereo 16-bit.
    bool WriteSine() const
    {
        constexpr uint32_t kRate = 48000;
        constexpr uint32_t kFrames = kRate * 10;
        std::ofstream out(dir_ + "/sine.wav", std::ios::binary);
        const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        u32(36 + kFrames * 4);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(2);
        u32(kRate);
        u32(kRate * 4);
        u16(4);
        u16(16);
        out.write("data", 4);
        u32(kFrames * 4);
        for (uint32_t i = 0; i < kFrames; ++i) {
            const auto v = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440.0 * i / kRate));
            u16(static_cast<uint16_t>(v));
            u16(static_cast<uint16_t>(v));
        }
        return bool(out);
    }

    std::string dir_;
    pid_t group_ = -1;
};

// The floor beneath every touch figure: a pseudo-terminal alone, without
// Melodeck. A writer at the emulator's priority writes a 36-byte frame every
// 3 ms; a reader at the reader's priority waits in poll() as ours does. The
// kernel hands a pty's bytes on through a worker thread that runs at normal
// priority (as it does a USB serial adapter's), so this is what no priority
// of ours can shorten. Microseconds from write to the reader's wake-up.
inline std::vector<double> LineAloneUs(int writerPriority, int frames = 500)
{
    std::vector<double> us;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return us;
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        close(master);
        return us;
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    const auto now = [] {
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::atomic<double> written{0};
    std::atomic<int> got{0};
    std::thread reader([&] {
        midisys::MakeThreadRealtime(midisys::kReaderPriority);
        uint8_t buffer[256];
        while (got.load() < frames) {
            pollfd p{slave, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                break;
            const double at = now();
            if (read(slave, buffer, sizeof buffer) > 0) {
                us.push_back(at - written.load());
                ++got;
            }
        }
    });
    std::thread writer([&] {
        midisys::MakeThreadRealtime(writerPriority);
        static const uint8_t frame[36] = {};
        for (int i = 0; i < frames && got.load() == i; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            written = now();
            if (write(master, frame, sizeof frame) != sizeof frame)
                break;
            // The next frame only once this one is in: each wake-up is one frame's.
            for (int wait = 0; wait < 2000 && got.load() == i; ++wait)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    writer.join();
    reader.join();
    close(slave);
    close(master);
    return us;
}

// One condition for the length of a scope.
class tLoadCondition {
public:
    bool Begin(tLoad load, std::string& error)
    {
        load_ = load;
        if (load == tLoad::BusyLoops && !busy_.Start()) {
            error = "cannot fork";
            return false;
        }
        if (load == tLoad::PipeWire && !graph_.Start(error))
            return false;
        // Let the load settle in before the first touch.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return true;
    }
    void End()
    {
        busy_.Stop();
        graph_.Stop();
    }
    ~tLoadCondition() { End(); }

    // What ran beside the touches: the load average and the graph's real-time threads.
    std::string Describe() const
    {
        std::string s = "load average " + LoadAverage();
        if (load_ == tLoad::PipeWire)
            s += "; graph threads: " + graph_.RealtimeThreads();
        return s;
    }

private:
    tLoad load_ = tLoad::Quiet;
    tBusyLoops busy_;
    tPipeWireGraph graph_;
};

} // namespace bench
