#!/usr/bin/env bash
# The embedded synth's WASAPI stream under Wine, measured at a private
# PulseAudio server's null sink:  scripts/wine-bench-wasapi.sh [touches=100]
#   - cross-builds bench/bench_wasapi.cpp alone (build/mingw-bench: no GUI,
#     no tests) and the Linux sink_probe (tests/windows/sink_probe.cpp);
#   - a throwaway Wine prefix whose audio driver is PulseAudio;
#   - runs the benchmark as the probe's child and prints its figures.
# Needs what scripts/wine-test.sh installs (mingw-w64, wine64, pulseaudio,
# pulseaudio-utils, libpulse-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${MELODECK_JOBS:-2}

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x "$wine" ] || wine=$(command -v wine64)
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

build=$root/build/mingw-bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMELODECK_BUILD_TESTS=OFF -DMELODECK_BUILD_GUI=OFF \
  -DMELODECK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" --target bench_wasapi

host=$root/build/default
if [ ! -f "$host/CMakeCache.txt" ]; then
  host=$root/build/wine-host
  cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMELODECK_BUILD_TESTS=ON \
    -DMELODECK_BUILD_GUI=OFF -DMELODECK_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$host" -j "$jobs" --target sink_probe

export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
trap '"$wineserver" -k 2>/dev/null || true' EXIT
rm -rf "$WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
# A server that stays up: the benchmark's process does not pay for its start.
"$wineserver" -w || true
"$wineserver" -p </dev/null >/dev/null 2>&1

"$host/tests/windows/sink_probe" "$wine" "$build/bench/bench_wasapi.exe" "$@"
