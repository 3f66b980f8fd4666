#!/usr/bin/env bash
# Cross-builds Melodeck for Windows with mingw-w64 and tests it under Wine in a
# throwaway prefix:  scripts/wine-test.sh
#   - installs the cross compiler, wine64 and the other tools when missing;
#   - static wxMSW from Debian's wxWidgets source (scripts/build-wxmsw.sh,
#     cached outside the clone after the first run);
#   - builds GoogleTest for mingw from /usr/src/googletest, then build/mingw:
#     the core suites, melodeck-cli.exe, Melodeck.exe and its installer;
#   - installs the test-only MIDI driver (winefake.drv, Audio=fake);
#   - maps three pseudo-terminals to COM ports through Wine's registry, with
#     tests/windows/com_peer.py on their Linux side;
#   - starts a persistent wineserver for the prefix, runs CTest (emulator wine);
#   - the embedded synth's WASAPI stream with Wine's PulseAudio driver, heard
#     at a private PulseAudio server's null sink (tests/windows/sink_probe);
#   - end to end: the Linux board emulator on a third mapped port (COM7), fed
#     line commands through a fifo, and melodeck-cli.exe info on that port
#     must print the board's identity;
#   - Melodeck.exe and its installer on Wine's virtual desktop on an Xvfb
#     display (tests/windows/program-test.sh; screenshots in build/mingw/screenshots);
#   - the embedded synth heard: a private PulseAudio server with a null sink,
#     which Wine's PulseAudio driver plays to (tests/windows/sound-test.sh);
#   - stops those servers, the display, the peer and the emulator again.
# The emulator comes from build/default when that is configured (scripts/test.sh
# builds it first), else from a small Linux build in build/wine-host.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

packages=(g++-mingw-w64-x86-64-posix wine64 python3 cmake ninja-build libgtest-dev
  icoutils fp-utils nsis libchm-bin xvfb xdotool imagemagick fonts-wine xxd
  timgm6mb-soundfont pulseaudio pulseaudio-utils libpulse-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$wine" ] || wine=$(command -v wine64)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

build=$root/build/mingw
gtest=$root/build/mingw-gtest
jobs=${MELODECK_JOBS:-$(nproc)}
toolchain=$root/cmake/toolchain-mingw64.cmake

# Quiet: no debug channels, no Mono/Gecko prompts, and no menu entries made on
# this machine for the shortcuts the installer creates in the prefix.
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

peer_pid=""
board_pid=""
xvfb_pid=""
pulse_pid=""
pulse_dir=""
server_started=""
cleanup() {
  if [ -n "$server_started" ]; then "$wineserver" -k 2>/dev/null || true; fi
  if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2>/dev/null || true; fi
  if [ -n "$pulse_dir" ]; then rm -rf "$pulse_dir"; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$peer_pid" ]; then kill "$peer_pid" 2>/dev/null || true; fi
  if [ -n "$board_pid" ]; then kill "$board_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

if [ ! -f "$gtest/install/lib/libgtest.a" ]; then
  echo "=== GoogleTest for mingw ==="
  cmake -S /usr/src/googletest -B "$gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
  cmake --build "$gtest" -j "$jobs" >/dev/null
  cmake --install "$gtest" >/dev/null
fi

echo "=== wxWidgets for Windows ==="
wx_prefix=$(MELODECK_JOBS=$jobs scripts/build-wxmsw.sh | tail -n1)
echo "$wx_prefix"

echo "=== board emulator (Linux) ==="
host=$root/build/default
if [ ! -f "$host/CMakeCache.txt" ]; then
  host=$root/build/wine-host
  cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMELODECK_BUILD_TESTS=ON \
    -DMELODECK_BUILD_GUI=OFF -DMELODECK_BUILD_BENCH=OFF >/dev/null
fi
# The sound tests' Linux side: a private PulseAudio server and its monitor.
cmake --build "$host" -j "$jobs" --target melodeck-boardsim sink_probe
boardsim=$host/tools/boardsim/melodeck-boardsim
sink_probe=$host/tests/windows/sink_probe

echo "=== Wine prefix ==="
rm -rf "$WINEPREFIX"
mkdir -p "$build"
peer_map=$build/com-peer.map
rm -f "$peer_map"
python3 "$root/tests/windows/com_peer.py" --map "$peer_map" COM5 COM6:hangup COM8:hangup &
peer_pid=$!
for _ in $(seq 100); do [ -f "$peer_map" ] && break; sleep 0.1; done
[ -f "$peer_map" ] || { echo "wine-test: the COM peer did not start" >&2; exit 1; }

# The emulator reached only by its terminal (no adapter registered in the
# user's folders), with a firmware version the tool must report back. Its
# line commands ("touch 5 1") come through a fifo whose both ends it holds,
# so that its input never ends between the tests' writes.
board_out=$build/boardsim.out
board_in=$build/boardsim.in
rm -f "$board_out" "$board_in"
mkfifo "$board_in"
"$boardsim" --no-adapter --firmware 2.07 0<>"$board_in" >"$board_out" 2>&1 &
board_pid=$!
board_tty=""
for _ in $(seq 100); do
  board_tty=$(sed -n 's/^serial port: //p' "$board_out")
  [ -n "$board_tty" ] && break
  sleep 0.1
done
[ -n "$board_tty" ] || { echo "wine-test: the board emulator did not start" >&2; cat "$board_out" >&2; exit 1; }

# Every Wine program of this run shares one display, and on it one virtual
# desktop: bare Xvfb has no window manager to place and decorate windows.
display_file=$build/xvfb.display
rm -f "$display_file"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "wine-test: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$display_file")

# Wine's PulseAudio driver finds the server through PULSE_SERVER, which the
# wineserver and every program it starts must see from the start: a private
# server with one null sink (as the Linux suites start theirs), whose
# monitor tests/windows/sound-test.sh records.
pulse_sink=melodeck_wine
pulse_dir=$(mktemp -d /tmp/melodeck-wine-pulse-XXXXXX)
chmod 700 "$pulse_dir"
XDG_RUNTIME_DIR=$pulse_dir HOME=$pulse_dir pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --log-target=stderr -L "module-null-sink sink_name=$pulse_sink rate=48000" \
  -L "module-native-protocol-unix auth-anonymous=1" -L "module-suspend-on-idle timeout=1" \
  >"$build/pulseaudio.log" 2>&1 &
pulse_pid=$!
export PULSE_SERVER=unix:$pulse_dir/pulse/native
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "wine-test: PulseAudio did not start" >&2; cat "$build/pulseaudio.log" >&2; exit 1; }

server_started=1
"$wine" wineboot -i >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
# Debian's Wine does not find its own fonts: without them captions and
# buttons come out in a substitute that lacks the window glyphs.
for font in /usr/share/wine/fonts/*.ttf; do
  ln -sf "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
done
while read -r name path tcp; do
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v "$name" /d "$path" /f >/dev/null 2>&1
  export "MELODECK_WINE_${name}=${name#COM}:${tcp}"
done <"$peer_map"
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM7 /d "$board_tty" /f >/dev/null 2>&1
export MELODECK_WINE_COM=$MELODECK_WINE_COM5
export MELODECK_WINE_HANGUP_COM=$MELODECK_WINE_COM6
# A peer hangs up once for good: the wait for bytes gets a port of its own.
export MELODECK_WINE_WAIT_HANGUP_COM=$MELODECK_WINE_COM8
# The port mapping is read when the prefix's services start: restart them,
# this time under a server that stays up between the test programs.
"$wineserver" -k || true
"$wineserver" -w || true
"$wineserver" -p
# Bring the services up (and the COM links in place) before anything is timed.
"$wine" wineboot >/dev/null 2>&1

echo "=== mingw build ==="
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DMELODECK_MINGW_PREFIX="$gtest/install;$wx_prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DwxWidgets_CONFIG_EXECUTABLE="$wx_prefix/bin/wx-config" -DMELODECK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
cmake --build "$build" --target installer

# The test-only MIDI driver: Wine has no MIDI device without a sound card.
cp "$build/tests/windows/fakedrv/winefake.drv" "$WINEPREFIX/drive_c/windows/system32/"
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d fake /f >/dev/null 2>&1

echo "=== Windows tests under Wine ==="
ctest --test-dir "$build" -j "$jobs" --output-on-failure

# Wine's audio through its PulseAudio driver, for these tests alone: the
# others want the fake MIDI driver, and no server of ours runs for them.
echo "=== the embedded synth's stream at a private sound server ==="
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
"$sink_probe" "$wine" "$build/tests/windows/wasapi_tests.exe"
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d fake /f >/dev/null 2>&1

echo "=== melodeck-cli.exe info COM7 against the board emulator ==="
expected=$'device: COM7\nfirmware: 2.07\nboard type: 2\nchannels: 32\nsliders: 2\nsample rate: 10..200'
# A Windows console program ends its lines with CR LF.
actual=$("$wine" "$build/tools/cli/melodeck-cli.exe" info COM7 | tr -d '\r') || {
  echo "wine-test: melodeck-cli.exe info COM7 failed" >&2
  exit 1
}
if [ "$actual" != "$expected" ]; then
  echo "wine-test: melodeck-cli.exe info COM7 printed" >&2
  echo "$actual" >&2
  echo "wine-test: instead of" >&2
  echo "$expected" >&2
  exit 1
fi
echo "$actual"

echo "=== Melodeck.exe and its installer ==="
WINE=$wine MELODECK_BUILD=$build MELODECK_ROOT=$root MELODECK_BOARD_PORT=COM7 MELODECK_BOARD_INPUT=$board_in \
  tests/windows/program-test.sh

echo "=== the embedded synth heard through Wine's PulseAudio driver ==="
WINE=$wine MELODECK_BUILD=$build MELODECK_ROOT=$root MELODECK_BOARD_PORT=COM7 MELODECK_BOARD_INPUT=$board_in \
  MELODECK_PULSE_SINK=$pulse_sink tests/windows/sound-test.sh
echo "=== Windows tests passed ==="
