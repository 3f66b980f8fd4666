#!/usr/bin/env bash
# Installs what is missing, builds Melodeck and starts it.
#
# With no board attached (no adapter, no USB serial port) the board emulator
# melodeck-boardsim starts beside Melodeck, which finds it as an adapter, and
# ends when Melodeck ends; started from a terminal, that terminal plays it.
#   scripts/run.sh [--no-emulator] [melodeck's arguments]
#   --no-emulator   never start the emulator
#
# The test of this script stands in for the build, the programs and the
# device listing: MELODECK_RUN_BUILD=0, MELODECK_RUN_PROGRAM,
# MELODECK_RUN_EMULATOR, MELODECK_RUN_LIST_DEVICES (a command).
set -euo pipefail
cd "$(dirname "$0")/.."

use_emulator=1
args=()
for arg in "$@"; do
  if [ "$arg" = --no-emulator ]; then
    use_emulator=0
  else
    args+=("$arg")
  fi
done

if [ "${MELODECK_RUN_BUILD:-1}" != 0 ]; then
  scripts/install-deps.sh
  scripts/build.sh default
fi
program=${MELODECK_RUN_PROGRAM:-build/default/app/melodeck}
emulator=${MELODECK_RUN_EMULATOR:-build/default/tools/boardsim/melodeck-boardsim}

if [ ! -x "$program" ]; then
  echo "Built. There is no desktop program yet; what there is to run:"
  ls build/default/tools 2>/dev/null | grep -E '^melodeck-' || true
  echo "Tests: scripts/test.sh"
  exit 0
fi

# The devices a board could be behind, one a line: "adapter SERIAL" for an
# adapter (the emulator registers itself as one), a device path for a serial
# port, "COMn NAME" for a Windows COM port with its friendly name.
list_devices() {
  local dir
  if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    dir=$XDG_RUNTIME_DIR/melodeck/adapters
  else
    dir=/tmp/melodeck-$(id -u)/adapters
  fi
  local entry
  for entry in "$dir"/* /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*; do
    # -e follows the link: an adapter whose emulator is gone is no adapter.
    [ -e "$entry" ] || continue
    case "$entry" in
      "$dir"/*) echo "adapter ${entry##*/}" ;;
      *) echo "$entry" ;;
    esac
  done
  case "$(uname -s)" in
    MINGW* | MSYS* | CYGWIN*)
      powershell.exe -NoProfile -Command \
        "Get-CimInstance Win32_PnPEntity | Where-Object { \$_.Name -match '\((COM[0-9]+)\)' } |
         ForEach-Object { \$Matches[1] + ' ' + \$_.Name }" 2>/dev/null | tr -d '\r' || true
      ;;
  esac
}

# A board may be behind an adapter or a USB serial port; a serial port built
# into the machine (ttyS*, COM1 "Communications Port") has none.
is_board_device() {
  case "$1" in
    "adapter "?*) return 0 ;;
    */serial/by-id/* | */ttyUSB* | */ttyACM*) return 0 ;;
    COM[0-9]*" "*)
      local name=${1#* }
      case "${name^^}" in *USB*) return 0 ;; esac
      ;;
  esac
  return 1
}

board_present() {
  local line
  while IFS= read -r line; do
    if is_board_device "$line"; then
      return 0
    fi
  done < <(${MELODECK_RUN_LIST_DEVICES:-list_devices})
  return 1
}

emulator_pid=
end_emulator() {
  if [ -n "$emulator_pid" ]; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
    emulator_pid=
  fi
}
trap end_emulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ "$use_emulator" = 1 ] && ! board_present; then
  if [ ! -x "$emulator" ]; then
    echo "run.sh: no board attached and no emulator at $emulator; starting without a board" >&2
  else
    echo "No board attached: starting the board emulator (scripts/run.sh --no-emulator does not)."
    if [ -t 0 ]; then
      echo "Play it here: a w s e d f t g y h u j are the keys C .. B, 1 .. = the instruments,"
      echo "[ ] the slider, , . the wheel; or in Melodeck's window with the mouse and the same keys."
      "$emulator" </dev/tty &
    else
      "$emulator" </dev/null &
    fi
    emulator_pid=$!
    # Melodeck looks for adapters once, at start: wait until it is one.
    for _ in $(seq 50); do
      if board_present || ! kill -0 "$emulator_pid" 2>/dev/null; then
        break
      fi
      sleep 0.1
    done
  fi
fi

status=0
"$program" ${args[@]+"${args[@]}"} || status=$?
end_emulator
exit "$status"
