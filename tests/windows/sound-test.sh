#!/usr/bin/env bash
# The embedded synth of melodeck-cli.exe and Melodeck.exe under Wine, heard
# where a person would hear it: run by scripts/wine-test.sh inside its prefix
# after tests/windows/program-test.sh, with Wine's audio on the private
# PulseAudio server that script started. Expects in the environment: WINE,
# WINEPREFIX, DISPLAY, PULSE_SERVER, MELODECK_PULSE_SINK (the server's null
# sink), MELODECK_BUILD, MELODECK_ROOT, MELODECK_BOARD_PORT and
# MELODECK_BOARD_INPUT (as for program-test.sh).
#   - melodeck-cli.exe play --record-wav: a touch on the board is in the WAV
#     file as its note (C4, 262 Hz), after silence;
#   - built with the audio engine's stream: the same touch through
#     melodeck-cli.exe play, and through Melodeck.exe on its remembered port,
#     is heard at the sink's monitor as that note.
# Wine's audio goes through its PulseAudio driver for these; the prefix's
# test-only MIDI driver is put back at the end.
set -euo pipefail
build=$MELODECK_BUILD
root=$MELODECK_ROOT
board_port=$MELODECK_BOARD_PORT
board_input=$MELODECK_BOARD_INPUT
sink=$MELODECK_PULSE_SINK
check=$root/tests/windows/sound_check.py
probe_exe=$build/tests/windows/window_probe.exe
cli=$build/tools/cli/melodeck-cli.exe
title="Norv Melodeck"
tmp=$(mktemp -d)
recorder_pid=""
player_pid=""
cleanup() {
  if [ -n "$recorder_pid" ]; then kill "$recorder_pid" 2>/dev/null || true; fi
  if [ -n "$player_pid" ]; then kill "$player_pid" 2>/dev/null || true; fi
  "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d fake /f </dev/null >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "sound-test: $*" >&2
  exit 1
}

probe() { "$WINE" "$probe_exe" "$@" </dev/null | tr -d '\r'; }
board() {
  # shellcheck disable=SC2016 # expanded by that shell, from its arguments
  timeout 5 sh -c 'printf "%s\n" "$1" >"$2"' board "$1" "$board_input" ||
    fail "the board emulator took no \"$1\""
}

# "touch_until FILE" touches the key C (channel 5) until FILE, what the
# player prints with --print, shows its note going out (the player connects
# to the board in its own time), then lets go.
touch_until() {
  local end=$((SECONDS + 30))
  until tr -d '\r' <"$1" 2>/dev/null | grep -q ' msg 90 3C 7F$'; do
    [ $SECONDS -lt $end ] || fail "the touch never reached the MIDI output: $(tr -d '\r' <"$1" | tail -n5)"
    board "touch 5 1"
    sleep 0.4
    board "touch 5 0"
    sleep 0.3
  done
  board "touch 5 0"
}

# "heard_c4 WHAT LISTING" passes when the sound_check.py listing holds a
# note at C4's pitch.
heard_c4() {
  echo "$1: $(echo $2)"
  awk '$1 == "onset" && $4 > 250 && $4 < 275 { found = 1 } END { exit !found }' <<<"$2" ||
    fail "$1 holds no C4 (262 Hz)"
}

# Wine's audio on PulseAudio from here on; the MIDI driver is the test's only
# other use of the prefix's audio driver, and comes back at the end.
"$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f </dev/null >/dev/null 2>&1 ||
  fail "could not give Wine its PulseAudio driver"

dir=$WINEPREFIX/drive_c/melodeck-sound
rm -rf "$dir"
mkdir -p "$dir"

echo "--- melodeck-cli.exe play --record-wav"
"$WINE" "$cli" play "$board_port" --seconds 6 --print --record-wav 'C:\melodeck-sound\take.wav' \
  </dev/null >"$tmp/cli.out" 2>"$tmp/cli.err" &
player_pid=$!
touch_until "$tmp/cli.out"
wait "$player_pid" || fail "melodeck-cli.exe play ended with status $?: $(tr -d '\r' <"$tmp/cli.err")"
player_pid=""
[ -f "$dir/take.wav" ] || fail "melodeck-cli.exe wrote no take.wav"
heard_c4 "take.wav" "$(python3 "$check" "$dir/take.wav")"

if [ ! -f "$root/midi/ServerStreamWasapi.cpp" ]; then
  echo "built without the audio engine's stream: nothing to hear at the sink"
  echo "--- sound tests passed"
  exit 0
fi

# "record_monitor FILE" records what the sink plays into FILE, in the
# background, until stop_monitor.
record_monitor() {
  parec -d "$sink.monitor" --raw --format=s16le --rate=48000 --channels=2 --latency-msec=10 >"$1" &
  recorder_pid=$!
}
stop_monitor() {
  kill "$recorder_pid" 2>/dev/null || true
  wait "$recorder_pid" 2>/dev/null || true
  recorder_pid=""
}

echo "--- melodeck-cli.exe play, heard at the sink"
record_monitor "$tmp/cli.raw"
"$WINE" "$cli" play "$board_port" --seconds 5 --print </dev/null >"$tmp/cli.out" 2>"$tmp/cli.err" &
player_pid=$!
touch_until "$tmp/cli.out"
wait "$player_pid" || fail "melodeck-cli.exe play ended with status $?: $(tr -d '\r' <"$tmp/cli.err")"
player_pid=""
stop_monitor
heard_c4 "the sink's monitor" "$(python3 "$check" "$tmp/cli.raw" --raw)"

echo "--- Melodeck.exe, heard at the sink"
cp "$build/app/Melodeck.exe" "$build/app/TimGM6mb.sf2" "$dir/"
# The port it connects to by itself, as after a choice in Keyboard Input.
printf '%s' "$board_port" >"$dir/serial-port.txt"
record_monitor "$tmp/program.raw"
"$WINE" 'C:\melodeck-sound\Melodeck.exe' </dev/null >/dev/null 2>&1 &
player_pid=$!
port_title="$title - $board_port"
probe wait "$port_title" 30000 >/dev/null || fail "Melodeck.exe did not connect to $board_port by itself"
if probe wait Warning 1000 >/dev/null 2>&1; then
  fail "Melodeck.exe warned: $(probe controls Warning | awk -F'|' '$1 == "Static" && $2 != "" { print $2 }')"
fi
sleep 0.5
board "touch 5 1"
sleep 0.5
board "touch 5 0"
sleep 1
probe close "$port_title" >/dev/null
wait "$player_pid" || fail "Melodeck.exe ended with status $?"
player_pid=""
stop_monitor
heard_c4 "the sink's monitor" "$(python3 "$check" "$tmp/program.raw" --raw)"
echo "--- sound tests passed"
