/*
 * Runs a private PipeWire stack (a session bus, pipewire, WirePlumber and pipewire-pulse) in a
 * temporary folder, from edited copies of the system configuration, and points this process at it.
 * Start checks that all four programs are on PATH, makes the folder and edits the configuration,
 * then StartProcesses launches each child in order. It waits for the bus and pipewire sockets, and
 * then for the null sink to become the default. Kill and Restart act like a crash and a fresh
 * start in the same folder; Stop ends everything and deletes the folder. dir_, pids_ and why_ are
 * the state that all of these share.
 */
#pragma once

// A private PipeWire for the tests and benchmarks that play through it, as
// Debian's desktop runs it: pipewire, WirePlumber and pipewire-pulse, with a
// session bus of their own, in a folder of their own (mktemp -d), from
// copies of the shipped configuration with a null sink at 48 kHz named as
// tPulseServer's and the card monitors left out. Linux only, header-only.

#include "support/PulseServer.h"

#include <csignal>
#include <fstream>
#include <sstream>

namespace test_support {

class tPipeWireServer {
public:
    // The same name as tPulseServer's sink, so a test can look for one sink name on either server.
    static constexpr const char* kSink = tPulseServer::kSink;

    tPipeWireServer() = default;
    ~tPipeWireServer() { Stop(); }
    tPipeWireServer(const tPipeWireServer&) = delete;
    tPipeWireServer& operator=(const tPipeWireServer&) = delete;

    // False with the reason in Why(); MissingBinary() where PipeWire is not
    // installed. On success this process finds the server: PIPEWIRE_RUNTIME_DIR
    // for native clients and, with `pulseClients`, PULSE_SERVER for
    // PulseAudio's (else PULSE_SERVER is unset).
    bool Start(bool pulseClients)
    {
        // dbus-daemon is checked too, because StartProcesses spawns it first; missing_ lets a test
        // skip instead of failing.
        for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon"}) {
            if (FindProgram(program).empty()) {
                missing_ = true;
                why_ = std::string(program) + " is not installed";
                return false;
            }
        }
        // WriteConfig writes into dir_, so the folder must exist first.
        if (!MakePrivateDir("melodeck-pipewire", dir_, why_) || !WriteConfig())
            return false;
        // Kept so that Restart applies the same PULSE_SERVER choice again.
        pulseClients_ = pulseClients;
        return StartProcesses();
    }

    // Everything killed at once, as a crash would, and started again.
    void Kill()
    {
        for (pid_t& pid : pids_) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            pid = -1;
        }
        pids_.clear();
        // What a crash leaves behind; the next start must not take it for its own.
        for (const char* left : {"/bus", "/pipewire-0", "/pipewire-0.lock", "/pulse/native", "/pulse/pid"})
            unlink((dir_ + left).c_str());
    }
    // Reuses dir_ and its edited configuration; after Kill, pids_ is empty, so StartProcesses
    // fills it again in start order.
    bool Restart() { return StartProcesses(); }

    void Stop()
    {
        // Reverse order ends pipewire-pulse first and the bus last, so each client stops before
        // the services it uses.
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
            if (*it > 0) {
                kill(*it, SIGTERM);
                waitpid(*it, nullptr, 0);
            }
        }
        pids_.clear();
        // The environment is reset only once a folder was made, so a Start that stopped before
        // MakePrivateDir leaves it alone.
        if (!dir_.empty()) {
            unsetenv("PULSE_SERVER");
            unsetenv("PIPEWIRE_RUNTIME_DIR");
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            dir_.clear();
        }
    }

    const std::string& Why() const { return why_; }
    bool MissingBinary() const { return missing_; }
    const std::string& Dir() const { return dir_; }
    // The session bus, pipewire, wireplumber and pipewire-pulse.
    const std::vector<pid_t>& Pids() const { return pids_; }

    // Names the pulse socket explicitly, so it works even when Start left PULSE_SERVER unset.
    int Pactl(const std::string& args, std::string* out = nullptr) const
    {
        return Run("PULSE_SERVER='unix:" + dir_ + "/pulse/native' pactl " + args, out);
    }
    // pw-cli against this server.
    int PwCli(const std::string& args, std::string* out = nullptr) const
    {
        return Run("PIPEWIRE_RUNTIME_DIR='" + dir_ + "' pw-cli " + args, out);
    }

    // "?" when pactl printed none of the three state words, for example before pipewire-pulse
    // answers.
    std::string SinkState() const
    {
        std::string out;
        Pactl("list short sinks", &out);
        return SinkStateIn(out);
    }

private:
    // Discards stderr, so `out` holds only what the command printed on stdout.
    static int Run(const std::string& command, std::string* out)
    {
        return RunCommandText(command + " 2>/dev/null", out);
    }

    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool WriteConfig()
    {
        namespace fs = std::filesystem;
        std::error_code error;
        // Both copies go under dir_, so the edits below never touch the system's files.
        fs::copy("/usr/share/pipewire", dir_ + "/pipewire", fs::copy_options::recursive, error);
        fs::copy("/usr/share/wireplumber", dir_ + "/wireplumber", fs::copy_options::recursive, error);
        if (error) {
            why_ = "cannot copy PipeWire's configuration: " + error.message();
            return false;
        }
        // The sink is inserted right after "context.objects = [", so it becomes the first object
        // pipewire creates; the insertion point is the match offset plus the pattern's 19
        // characters.
        std::string conf = Slurp(dir_ + "/pipewire/pipewire.conf");
        const std::string objects = "context.objects = [";
        const size_t at = conf.find(objects);
        if (at == std::string::npos) {
            why_ = "pipewire.conf has no context.objects";
            return false;
        }
        conf.insert(at + objects.size(),
                    std::string("\n    { factory = adapter args = { factory.name = support.null-audio-sink"
                                " node.name = \"") +
                        kSink +
                        "\" media.class = \"Audio/Sink\" audio.position = [ FL FR ]"
                        " audio.rate = 48000 monitor.channel-volumes = true } }\n");
        std::ofstream(dir_ + "/pipewire/pipewire.conf") << conf;
        // Puts "-- " before the first occurrence of each call, which comments out that Lua line,
        // so no card or camera monitor adds devices next to the null sink.
        std::string all = Slurp(dir_ + "/wireplumber/main.lua.d/90-enable-all.lua");
        for (const char* monitor :
             {"alsa_monitor.enable()", "v4l2_monitor.enable()", "libcamera_monitor.enable()"}) {
            const size_t m = all.find(monitor);
            if (m != std::string::npos)
                all.insert(m, "-- ");
        }
        std::ofstream(dir_ + "/wireplumber/main.lua.d/90-enable-all.lua") << all;
        std::string wp = Slurp(dir_ + "/wireplumber/wireplumber.conf");
        // "#" comments out the bluetooth entry in wireplumber.conf.
        const size_t b = wp.find("{ name = bluetooth.lua");
        if (b != std::string::npos)
            wp.insert(b, "#");
        std::ofstream(dir_ + "/wireplumber/wireplumber.conf") << wp;
        return true;
    }

    // The child points every runtime, home, config and bus path at dir_, and drops client
    // variables inherited from the test. It exits with 126 when its output cannot be redirected
    // and with 127 when exec fails. A failed fork returns -1, which Kill and Stop skip through
    // their pid > 0 test.
    pid_t Spawn(const std::vector<std::string>& argv, const std::string& log)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            // The sockets pipewire-0 and pulse/native appear under this folder, which
            // StartProcesses waits on and Kill unlinks.
            setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
            setenv("HOME", dir_.c_str(), 1);
            setenv("PIPEWIRE_CONFIG_DIR", (dir_ + "/pipewire").c_str(), 1);
            setenv("WIREPLUMBER_CONFIG_DIR", (dir_ + "/wireplumber").c_str(), 1);
            setenv("WIREPLUMBER_DATA_DIR", (dir_ + "/wireplumber").c_str(), 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/bus").c_str(), 1);
            unsetenv("PULSE_SERVER");
            unsetenv("PIPEWIRE_RUNTIME_DIR");
            unsetenv("PIPEWIRE_REMOTE");
            // Opened for appending, so logs written before a Restart are kept.
            if (!std::freopen((dir_ + "/" + log).c_str(), "a", stderr) ||
                !std::freopen("/dev/null", "w", stdout))
                _exit(126);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid;
    }

    bool StartProcesses()
    {
        // The same path as DBUS_SESSION_BUS_ADDRESS in Spawn, so every child finds this bus.
        const std::string bus = "--address=unix:path=" + dir_ + "/bus";
        pids_.push_back(Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", bus}, "dbus.log"));
        // The socket file's existence counts as ready, waited on for up to the 8 s default.
        if (!WaitFor([&] { return access((dir_ + "/bus").c_str(), F_OK) == 0; }))
            return Fail("the session bus did not start");
        pids_.push_back(Spawn({"pipewire"}, "pipewire.log"));
        if (!WaitFor([&] { return access((dir_ + "/pipewire-0").c_str(), F_OK) == 0; }))
            return Fail("pipewire did not start; its log: " + dir_ + "/pipewire.log");
        // WirePlumber and pipewire-pulse get no wait of their own; the default-sink check below
        // needs both of them running.
        pids_.push_back(Spawn({"wireplumber"}, "wireplumber.log"));
        pids_.push_back(Spawn({"pipewire-pulse"}, "pipewire-pulse.log"));
        std::string out;
        if (!WaitFor(
                [&] { return Pactl("get-default-sink", &out) == 0 && out.find(kSink) != std::string::npos; }))
            return Fail("the null sink did not become the default; logs in " + dir_);
        // Ready once the sink suspended: WirePlumber does that 5 s after the
        // sink was last used, and a fresh one has not been.
        setenv("PIPEWIRE_RUNTIME_DIR", dir_.c_str(), 1);
        // Environment variables are set only after every wait succeeded; each Fail above returns
        // before this point.
        if (pulseClients_)
            setenv("PULSE_SERVER", ("unix:" + dir_ + "/pulse/native").c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
        return true;
    }

    // Returns false so that call sites can return Fail(...) directly.
    bool Fail(const std::string& why)
    {
        why_ = why;
        return false;
    }

    // Polls every 10 ms, so the 8000 ms default allows 800 checks; only the sleeps are counted, so
    // a slow done() (a pactl run) stretches the real wait.
    template <typename F> static bool WaitFor(F done, int timeoutMs = 8000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Empty means there is nothing to remove and no environment to reset.
    std::string dir_;
    std::string why_;
    bool missing_ = false;
    bool pulseClients_ = false;
    // In start order: bus, pipewire, wireplumber, pipewire-pulse.
    std::vector<pid_t> pids_;
};

} // namespace test_support
