#pragma once

// A private JACK server for tests and benchmarks: `jackd --no-realtime -d
// dummy` under a name of its own, so runs side by side never meet. Clients
// of this process (libjack reads JACK_DEFAULT_SERVER) and the jack_* tools
// it starts find it. POSIX only.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

class tJackServer {
public:
    static constexpr int kRate = 48000;
    static constexpr int kPeriod = 256;

    tJackServer()
    {
        name_ = "melodeck-test-" + std::to_string(getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        Start();
    }
    ~tJackServer()
    {
        // A killed server keeps its place in JACK's machine-wide table of
        // servers (8 places) until a server of the same name takes it back.
        if (killed_) {
            Start();
            WaitReady();
        }
        Stop();
    }
    tJackServer(const tJackServer&) = delete;
    tJackServer& operator=(const tJackServer&) = delete;

    // Starts the server again under the same name (after Stop or Kill).
    void Start()
    {
        if (pid_ > 0)
            return;
        killed_ = false;
        const std::string rate = std::to_string(kRate);
        const std::string period = std::to_string(kPeriod);
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execlp("jackd", "jackd", "--no-realtime", "-n", name_.c_str(), "-d", "dummy", "-r", rate.c_str(),
                   "-p", period.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    const std::string& Name() const { return name_; }

    // Waits (up to 10 s) until the server answers jack_lsp; false when it never does.
    bool WaitReady() const
    {
        for (int i = 0; i < 200; ++i) {
            if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != 0)
                return false;
            if (std::system("jack_lsp >/dev/null 2>&1") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void Stop() { End(SIGTERM); }
    // The server dies as a crash kills it: its clients are not told goodbye.
    void Kill()
    {
        killed_ = pid_ > 0;
        End(SIGKILL);
    }

private:
    void End(int signal)
    {
        if (pid_ > 0) {
            kill(pid_, signal);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    std::string name_;
    pid_t pid_ = -1;
    bool killed_ = false;
};

} // namespace test_support
