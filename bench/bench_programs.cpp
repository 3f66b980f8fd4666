// The programs as a user runs them, each against melodeck-boardsim streaming
// at 200 Hz with nothing touched: CPU per wall-clock second and wake-ups per
// second of melodeck-cli play and of the desktop program under Xvfb, not
// connected and connected; then how long each takes to end on SIGTERM with
// the board connected (the first desktop run writes its settings file, the
// later ones find it unchanged). Goals: <= 1 % of a core connected and idle;
// shut-down <= 100 ms. (bench_cpu compares the waits with the plain ones on one run.)
//
// Run from the build tree; the desktop part needs Xvfb.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using steady = std::chrono::steady_clock;

constexpr double kSeconds = 5.0;
const std::string kBuild = std::filesystem::path(MELODECK_BOARDSIM).parent_path().parent_path().parent_path();
const std::string kCli = kBuild + "/tools/cli/melodeck-cli";
const std::string kDesktop = kBuild + "/app/melodeck";

struct tChild {
    pid_t pid = 0;
    int out = -1; // its stdout, when asked for
};

tChild Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, bool captureOut)
{
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args, e = env;
    for (std::string& s : a)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (char** p = environ; *p; ++p) {
        const std::string var = *p;
        bool replaced = false;
        for (const std::string& mine : env)
            replaced |= var.substr(0, var.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
        if (!replaced)
            e.push_back(var);
    }
    for (std::string& s : e)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipeFds[2] = {-1, -1};
    if (captureOut && pipe(pipeFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    tChild child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0)
        close(pipeFds[1]);
    child.out = pipeFds[0];
    return child;
}

// A line of the child's output that starts with `prefix`, the rest of it.
std::string ReadLineStarting(int fd, const std::string& prefix, int timeoutMs)
{
    std::string text;
    const auto deadline = steady::now() + std::chrono::milliseconds(timeoutMs);
    while (steady::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; ++at) {
            const size_t end = text.find('\n', at);
            if (end != std::string::npos && (at == 0 || text[at - 1] == '\n'))
                return text.substr(at + prefix.size(), end - at - prefix.size());
        }
    }
    return {};
}

struct tUsage {
    double cpuSeconds = 0;
    double wakeUps = 0;
};

// Every thread of the process: time on a CPU (ns) and voluntary switches.
tUsage ProcessUsage(pid_t pid)
{
    tUsage u;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream sched(task.path() / "schedstat");
        double ns = 0;
        if (sched >> ns)
            u.cpuSeconds += ns / 1e9;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                u.wakeUps += std::atof(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
    }
    return u;
}

// Two other builds may share the machine: every figure says how busy it was.
std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load " + one + " " + five + " " + fifteen;
}

void MeasureCpu(pid_t pid, const char* what)
{
    const tUsage u0 = ProcessUsage(pid);
    const auto t0 = steady::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    const tUsage u1 = ProcessUsage(pid);
    const double wall = std::chrono::duration<double>(steady::now() - t0).count();
    std::printf("%-48s cpu %6.2f %%  wake-ups %7.1f/s  (%s)\n", what,
                100.0 * (u1.cpuSeconds - u0.cpuSeconds) / wall, (u1.wakeUps - u0.wakeUps) / wall,
                LoadAverage().c_str());
    std::fflush(stdout);
}

void MeasureEnd(pid_t pid, const char* what)
{
    const auto t0 = steady::now();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(steady::now() - t0).count();
    std::printf("%-48s %7.1f ms%s  (%s)\n", what, ms,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (not a clean exit)",
                LoadAverage().c_str());
    std::fflush(stdout);
}

void Stop(tChild& child)
{
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        waitpid(child.pid, nullptr, 0);
    }
    if (child.out >= 0)
        close(child.out);
    child = {};
}

} // namespace

int main()
{
    std::string folder = (std::filesystem::temp_directory_path() / "melodeck-bench-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        return 1;
    mkdir((folder + "/run").c_str(), 0700);
    mkdir((folder + "/config").c_str(), 0700);
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + folder + "/run",
                                    "XDG_CONFIG_HOME=" + folder + "/config"};
    const auto settle = std::chrono::seconds(4);

    tChild board = Spawn({MELODECK_BOARDSIM, "--serial", "BENCHPRG"}, env, true);
    const std::string line = ReadLineStarting(board.out, "serial port: ", 5000);
    if (board.pid <= 0 || line.empty()) {
        std::printf("cannot start %s\n", MELODECK_BOARDSIM);
        return 1;
    }

    // The command-line tool, through the adapter and through the terminal path.
    for (const std::string& device : {std::string("BENCHPRG"), line}) {
        const bool adapter = device == "BENCHPRG";
        tChild cli = Spawn({kCli, "play", device}, env, false);
        std::this_thread::sleep_for(settle);
        if (adapter)
            MeasureCpu(cli.pid, "melodeck-cli play, connected and idle");
        MeasureEnd(cli.pid, adapter ? "melodeck-cli play ends on SIGTERM (adapter)"
                                    : "melodeck-cli play ends on SIGTERM (serial port)");
    }
    std::printf("%-48s (play ends when it cannot connect)\n", "melodeck-cli play, not connected: n/a");

    // The desktop program connects at start to the first adapter it finds.
    tChild xvfb;
    int displayPipe[2];
    std::string display;
    if (pipe(displayPipe) == 0) {
        xvfb = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-screen", "0",
                      "1280x1024x24", "-dpi", "96", "-nolisten", "tcp"},
                     {}, false);
        close(displayPipe[1]);
        display = ReadLineStarting(displayPipe[0], "", 10000);
        close(displayPipe[0]);
    }
    if (xvfb.pid <= 0 || display.empty()) {
        std::printf("no Xvfb: the desktop program is not measured\n");
    } else {
        env.push_back("DISPLAY=:" + display);
        // The first run writes the settings file, flushed to the disk; the
        // later ones find it holding the same settings and leave it alone.
        tChild desktop = Spawn({kDesktop}, env, false);
        std::this_thread::sleep_for(settle);
        MeasureCpu(desktop.pid, "melodeck (desktop, Xvfb), connected and idle");
        MeasureEnd(desktop.pid, "melodeck (desktop, Xvfb) ends on SIGTERM, 1st run");
        for (int run = 2; run <= 4; ++run) {
            desktop = Spawn({kDesktop}, env, false);
            std::this_thread::sleep_for(settle);
            MeasureEnd(desktop.pid,
                       ("melodeck (desktop, Xvfb) ends on SIGTERM, run " + std::to_string(run)).c_str());
        }

        Stop(board);
        desktop = Spawn({kDesktop}, env, false);
        std::this_thread::sleep_for(settle);
        MeasureCpu(desktop.pid, "melodeck (desktop, Xvfb), not connected");
        MeasureEnd(desktop.pid, "melodeck (desktop, Xvfb) ends on SIGTERM, no board");
        Stop(xvfb);
    }
    Stop(board);
    std::printf("goals: <= 1 %% connected and idle; shut-down with a board connected <= 100 ms\n");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
