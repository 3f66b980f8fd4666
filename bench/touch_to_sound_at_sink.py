#!/usr/bin/env python3
"""Touch to sound at a sound server's sink, for melodeck-cli as a user runs it:
the Linux program, or melodeck-cli.exe under Wine (Windows' audio engine,
through Wine's PulseAudio driver).

  bench/touch_to_sound_at_sink.py [--wine] [--touches N]

Run from the top of the tree after scripts/wine-test.sh (for --wine: its
build/mingw, whose prefix build/mingw/wineprefix is reused) or a default
build (build/default). It starts a private PulseAudio server with a null sink
(suspend-on-idle after 1 s, as a desktop has it), the board emulator of
build/default (or build/wine-host) fed through a fifo, and the player:
melodeck-cli play on the emulator's terminal (mapped to COM7 for Wine),
playing a wood block (short, so that each touch's sound has died away before
the next). Each touch is timed from the moment its line command is written to
the emulator, which sends it with its next sample (up to 5 ms later at the
emulator's 200 Hz), to the first frame of the note at the sink's monitor,
timed by when parec delivered it. The touches come 0.6 to 2.4 s apart, so
that some find the synth's stream stopped (after 1 s of silence) and some
playing. Prints every touch, then p50, p90, p99 and max, and the medians of
touches that found the stream stopped and playing; then the CPU of the player
and of the server while idle, with the sink's state (the goal: suspended, and
the player at most 1 % of a core).
Goal under Wine (shared-mode period 10 ms): p99 <= 30 ms.
"""
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from array import array

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 48000
SINK = "melodeck_bench"
# The engine's default settings with preset 0 on a wood block (program 115):
# selected preset, preset count, the presets' programs, metre, notes, volume.
SETTINGS = bytes.fromhex("000c730d131a283941474b515e62030000004c4d40")
THRESHOLD = 200  # of 32767: far above dither, far below the note


def now_ns():
    return time.monotonic_ns()


class Monitor:
    """Records the sink's monitor through parec; the time of every frame is
    taken from the read that delivered it."""

    def __init__(self, env):
        self.proc = subprocess.Popen(
            ["parec", "-d", SINK + ".monitor", "--raw", "--format=s16le", "--rate=%d" % RATE,
             "--channels=2", "--latency-msec=2"],
            stdout=subprocess.PIPE, env=env, bufsize=0)
        self.lock = threading.Lock()
        self.frames = 0
        self.onsets = []  # (frame, time of the frame in ns)
        self.quiet = RATE  # frames below the threshold so far
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        rest = b""
        while True:
            chunk = self.proc.stdout.read(4096)
            if not chunk:
                return
            arrived = now_ns()
            data = rest + chunk
            whole = len(data) // 4 * 4
            rest = data[whole:]
            samples = array("h")
            samples.frombytes(data[:whole])
            count = len(samples) // 2
            with self.lock:
                for i in range(count):
                    level = max(abs(samples[2 * i]), abs(samples[2 * i + 1]))
                    if level >= THRESHOLD:
                        if self.quiet >= RATE // 10:
                            # This read delivered it: it played no later than
                            # now, less the frames that came after it.
                            at = arrived - (count - 1 - i) * 1_000_000_000 // RATE
                            self.onsets.append((self.frames + i, at))
                        self.quiet = 0
                    else:
                        self.quiet += 1
                self.frames += count

    def onsets_after(self, t_ns):
        with self.lock:
            return [at for _, at in self.onsets if at >= t_ns]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def start_pulse(folder):
    env = dict(os.environ, XDG_RUNTIME_DIR=folder, HOME=folder)
    log = open(os.path.join(folder, "pulseaudio.log"), "w")
    proc = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=stderr",
         "--realtime=yes", "--high-priority=yes",
         "-L", "module-null-sink sink_name=%s rate=%d" % (SINK, RATE),
         "-L", "module-native-protocol-unix auth-anonymous=1",
         "-L", "module-suspend-on-idle timeout=1"],
        env=env, stdout=log, stderr=log)
    address = "unix:%s/pulse/native" % folder
    for _ in range(100):
        if subprocess.run(["pactl", "info"], env=dict(os.environ, PULSE_SERVER=address),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return proc, address
        time.sleep(0.1)
    sys.exit("bench: PulseAudio did not start")


def start_board(folder):
    boardsim = None
    for host in ("build/default", "build/wine-host"):
        candidate = os.path.join(ROOT, host, "tools/boardsim/melodeck-boardsim")
        if os.access(candidate, os.X_OK):
            boardsim = candidate
            break
    if not boardsim:
        sys.exit("bench: no melodeck-boardsim: build build/default first")
    fifo = os.path.join(folder, "board.in")
    os.mkfifo(fifo)
    out = os.path.join(folder, "board.out")
    fd = os.open(fifo, os.O_RDWR)
    proc = subprocess.Popen([boardsim, "--no-adapter"], stdin=fd, stdout=open(out, "w"),
                            stderr=subprocess.STDOUT)
    for _ in range(100):
        found = re.search(r"^serial port: (\S+)", open(out).read(), re.M)
        if found:
            return proc, fd, found.group(1)
        time.sleep(0.1)
    sys.exit("bench: the board emulator did not start")


def cpu_seconds(pid):
    """User and system time of the process and its threads so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle(player_pid, pulse_pid, address):
    """CPU of the player and of the server once nothing has sounded for a
    while, the board connected and streaming: the synth's stream should have
    stopped and the sink suspended."""
    def state():
        sinks = subprocess.run(["pactl", "list", "short", "sinks"], env=dict(os.environ, PULSE_SERVER=address),
                               capture_output=True, text=True).stdout
        return next((word[0] for word in ("SUSPENDED", "RUNNING", "IDLE") if word in sinks), "?")

    time.sleep(3)
    seconds = 10
    before = (cpu_seconds(player_pid), cpu_seconds(pulse_pid))
    # The sink's state every half second: Suspended, Idle or Running.
    states = ""
    for _ in range(seconds * 2):
        states += state()
        time.sleep(0.5)
    after = (cpu_seconds(player_pid), cpu_seconds(pulse_pid))
    print("  idle (3 s after the last note, then %d s): sink %s, player %.2f %% of a core, server %.2f %%" %
          (seconds, states, 100 * (after[0] - before[0]) / seconds, 100 * (after[1] - before[1]) / seconds))


def split(timed, printed):
    """Where the time goes: the player's --print lines carry the time each
    note-on reached the MIDI output, in seconds of the player's clock: the
    monotonic clock on Linux, under Wine the performance counter, which is
    CLOCK_MONOTONIC_RAW. Each touch carries that clock's offset from the
    monotonic one, read when it was made."""
    ons = []
    for line in open(printed, errors="replace"):
        fields = line.split()
        if len(fields) >= 4 and fields[1:4] == ["msg", "90", "3C"]:
            try:
                ons.append(int(float(fields[0]) * 1e9))
            except ValueError:
                pass
    to_output, to_sink = [], []
    for t, heard, offset in timed:
        after = [on + offset for on in ons if t <= on + offset <= heard]
        if after:
            to_output.append((after[0] - t) / 1e6)
            to_sink.append((heard - after[0]) / 1e6)
    if len(to_output) < len(timed) // 2:
        print("  (the player's times do not match the monotonic clock: no split)")
        return
    to_output.sort()
    to_sink.sort()
    print("  touch to MIDI output: median %.1f ms, max %.1f ms; MIDI output to sink: median %.1f ms, "
          "max %.1f ms (%d touches)" % (statistics.median(to_output), to_output[-1],
                                        statistics.median(to_sink), to_sink[-1], len(to_output)))


def main():
    wine = "--wine" in sys.argv
    touches = 60
    if "--touches" in sys.argv:
        touches = int(sys.argv[sys.argv.index("--touches") + 1])
    for tool in ("pulseaudio", "parec", "pactl"):
        if not shutil.which(tool):
            sys.exit("bench: %s is not installed (packages pulseaudio, pulseaudio-utils)" % tool)
    folder = tempfile.mkdtemp(prefix="melodeck-bench-")
    os.chmod(folder, 0o700)
    procs = []
    wineserver = None
    try:
        pulse, address = start_pulse(folder)
        procs.append(pulse)
        board, board_fd, tty = start_board(folder)
        procs.append(board)
        env = dict(os.environ, PULSE_SERVER=address)
        settings = os.path.join(folder, "woodblock.set")
        with open(settings, "wb") as f:
            f.write(SETTINGS)
        if wine:
            build = os.path.join(ROOT, "build/mingw")
            prefix = os.path.join(build, "wineprefix")
            cli = os.path.join(build, "tools/cli/melodeck-cli.exe")
            if not os.path.isdir(prefix) or not os.path.exists(cli):
                sys.exit("bench: no build/mingw with its Wine prefix: run scripts/wine-test.sh first")
            winebin = "/usr/lib/wine/wine64" if os.access("/usr/lib/wine/wine64", os.X_OK) else "wine64"
            wineserver = ("/usr/lib/wine/wineserver" if os.access("/usr/lib/wine/wineserver", os.X_OK)
                          else "wineserver")
            env.update(WINEPREFIX=prefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
            env.pop("DISPLAY", None)
            quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            # The port mapping is read when the prefix's services start, and
            # the server must see PULSE_SERVER: a server of our own.
            subprocess.run([wineserver, "-k"], env=env, **quiet)
            for key, name, value in (("HKLM\\Software\\Wine\\Ports", "COM7", tty),
                                     ("HKCU\\Software\\Wine\\Drivers", "Audio", "pulse")):
                subprocess.run([winebin, "reg", "add", key, "/v", name, "/d", value, "/f"], env=env, **quiet)
            subprocess.run([wineserver, "-k"], env=env, **quiet)
            subprocess.run([wineserver, "-w"], env=env, **quiet)
            subprocess.run([wineserver, "-p"], env=env, **quiet)
            subprocess.run([winebin, "wineboot"], env=env, **quiet)
            win_settings = subprocess.run([winebin, "winepath", "-w", settings], env=env, capture_output=True,
                                          text=True).stdout.strip()
            player = [winebin, cli, "play", "COM7", "--settings", win_settings]
        else:
            player = [os.path.join(ROOT, "build/default/tools/cli/melodeck-cli"), "play", tty,
                      "--settings", settings]
        seconds = int(touches * 2.0 + 10)
        monitor = Monitor(env)
        out = open(os.path.join(folder, "player.out"), "w")
        play = subprocess.Popen(player + ["--seconds", str(seconds), "--print"], env=env, stdout=out,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        procs.append(play)

        def touch(down):
            os.write(board_fd, ("touch 5 %d\n" % (1 if down else 0)).encode())

        # Connected once a touch is heard.
        deadline = time.monotonic() + 30
        while True:
            t = now_ns()
            touch(True)
            time.sleep(0.3)
            touch(False)
            time.sleep(0.7)
            if monitor.onsets_after(t):
                break
            if time.monotonic() > deadline:
                sys.exit("bench: nothing heard at the sink; the player said:\n" +
                         open(os.path.join(folder, "player.out")).read())
        rng = random.Random(28)
        latencies = []
        stopped, playing = [], []  # after more than 1.5 s of silence, and less than 1 s
        timed = []  # (touch time, heard time) in ns
        for k in range(touches):
            gap = rng.uniform(0.6, 2.4)
            time.sleep(gap)
            t = now_ns()
            touch(True)
            offset = t - time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) if wine else 0
            time.sleep(0.25)
            touch(False)
            time.sleep(0.25)
            heard = monitor.onsets_after(t)
            if not heard:
                print("touch %2d: not heard" % (k + 1))
                continue
            ms = (heard[0] - t) / 1e6
            latencies.append(ms)
            timed.append((t, heard[0], offset))
            silence = gap + 0.25  # since the last touch's release
            if silence > 1.5:
                stopped.append(ms)
            elif silence < 1.0:
                playing.append(ms)
            print("touch %2d: %6.1f ms after %.2f s of silence" % (k + 1, ms, silence))
        monitor.stop()
        idle(play.pid, pulse.pid, address)
        play.send_signal(signal.SIGINT if not wine else signal.SIGTERM)
        if not latencies:
            sys.exit("bench: no touch was heard")
        latencies.sort()

        def pct(p):
            return latencies[min(len(latencies) - 1, int(round(p / 100 * (len(latencies) - 1))))]

        what = "melodeck-cli.exe under Wine" if wine else "melodeck-cli"
        print("%s, touch to sound at the sink, %d of %d touches heard:" % (what, len(latencies), touches))
        print("  p50 %.1f ms  p90 %.1f ms  p99 %.1f ms  max %.1f ms  (mean %.1f)" %
              (pct(50), pct(90), pct(99), latencies[-1], statistics.mean(latencies)))
        split(timed, os.path.join(folder, "player.out"))
        for name, group in (("stream stopped (silence > 1.5 s)", stopped),
                            ("stream playing (silence < 1 s)", playing)):
            if group:
                print("  %s: %d touches, median %.1f ms, max %.1f ms" %
                      (name, len(group), statistics.median(group), max(group)))
    finally:
        for proc in reversed(procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
        if wineserver:
            subprocess.run([wineserver, "-k"], env=dict(os.environ, WINEPREFIX=os.path.join(ROOT, "build/mingw/wineprefix")),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
