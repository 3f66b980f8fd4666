#!/usr/bin/env bash
# scripts/run.sh starts the board emulator beside Melodeck only when no board
# is attached, and ends it when Melodeck ends. Melodeck, the emulator and the
# device listing are stand-ins that note what happened in a folder of their own.
#   run_script_test.sh PATH/TO/run.sh
set -uo pipefail
run_sh=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The emulator registers itself as an adapter (a line in the listing) after a
# moment, and runs until it is told to end.
cat >"$work/emulator" <<'STUB'
#!/usr/bin/env bash
echo $$ >"$WORK/emulator.pid"
trap 'echo ended >"$WORK/emulator.ended"; exit 0' TERM
sleep 0.3
echo "adapter MDK00001" >>"$WORK/devices"
while :; do sleep 0.05; done
STUB
# Melodeck notes its arguments and whether the emulator was there for it.
cat >"$work/melodeck" <<'STUB'
#!/usr/bin/env bash
printf '%s\n' "$@" >"$WORK/melodeck.args"
if [ -f "$WORK/emulator.pid" ] && kill -0 "$(cat "$WORK/emulator.pid")" 2>/dev/null; then
  if grep -q '^adapter MDK00001$' "$WORK/devices" 2>/dev/null; then
    echo registered >"$WORK/melodeck.saw"
  else
    echo unregistered >"$WORK/melodeck.saw"
  fi
else
  echo none >"$WORK/melodeck.saw"
fi
exit "${MELODECK_EXIT:-0}"
STUB
cat >"$work/list" <<'STUB'
#!/usr/bin/env bash
cat "$WORK/devices" 2>/dev/null || true
STUB
chmod +x "$work/emulator" "$work/melodeck" "$work/list"

failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

# run CASE_NAME "DEVICES (one a line)" EXPECT(started|not-started) [run.sh args...]
run() {
  case_name=$1
  local devices=$2 expect=$3
  shift 3
  rm -rf "$work/case" && mkdir "$work/case"
  [ -n "$devices" ] && printf '%s\n' "$devices" >"$work/case/devices"
  local status=0
  WORK=$work/case MELODECK_RUN_BUILD=0 MELODECK_RUN_PROGRAM="$work/melodeck" \
    MELODECK_RUN_EMULATOR="$work/emulator" MELODECK_RUN_LIST_DEVICES="$work/list" \
    MELODECK_EXIT=${MELODECK_EXIT:-0} timeout 30 bash "$run_sh" "$@" </dev/null >"$work/case/out" 2>&1 ||
    status=$?
  if [ "$status" != "${MELODECK_EXIT:-0}" ]; then
    fail "run.sh exited $status, Melodeck ${MELODECK_EXIT:-0}"
    cat "$work/case/out"
  fi
  local saw
  saw=$(cat "$work/case/melodeck.saw" 2>/dev/null || echo "not run")
  if [ "$expect" = started ]; then
    [ "$saw" = registered ] || fail "Melodeck saw the emulator as: $saw"
    local pid
    pid=$(cat "$work/case/emulator.pid" 2>/dev/null || echo 0)
    if [ "$pid" != 0 ] && kill -0 "$pid" 2>/dev/null; then
      fail "the emulator still runs after Melodeck ended"
      kill "$pid"
    fi
    [ -f "$work/case/emulator.ended" ] || fail "the emulator was not told to end"
  else
    [ "$saw" = none ] || fail "Melodeck saw the emulator as: $saw"
    [ ! -f "$work/case/emulator.pid" ] || fail "the emulator was started"
  fi
}

# No board: nothing listed, or only ports no board is behind.
run "nothing attached" "" started
run "built-in serial ports only" $'/dev/ttyS0\n/dev/ttyS1\nCOM1 Communications Port (COM1)' started
run "an adapter without its emulator's line" $'adapter\nCOM2' started
# A board, or what may be one: the emulator stays off.
run "an adapter" "adapter MDK00007" not-started
run "a by-id link" "/dev/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0" not-started
run "a ttyUSB port" $'/dev/ttyS0\n/dev/ttyUSB0' not-started
run "a ttyACM port" "/dev/ttyACM1" not-started
run "a USB COM port" "COM3 USB Serial Device (COM3)" not-started
run "a USB COM port in other words" "COM4 Silicon Labs CP210x usb to UART Bridge (COM4)" not-started
# --no-emulator never starts it, and is not Melodeck's to see.
run "--no-emulator" "" not-started --no-emulator --settings /tmp/x.set
if [ "$(cat "$work/case/melodeck.args" 2>/dev/null)" != $'--settings\n/tmp/x.set' ]; then
  fail "Melodeck got: $(cat "$work/case/melodeck.args" 2>/dev/null)"
fi
# Melodeck's arguments and exit status pass through; the emulator ends however Melodeck does.
MELODECK_EXIT=3 run "Melodeck fails" "" started "with space" --flag
if [ "$(cat "$work/case/melodeck.args" 2>/dev/null)" != $'with space\n--flag' ]; then
  fail "Melodeck got: $(cat "$work/case/melodeck.args" 2>/dev/null)"
fi

if [ "$failures" != 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "run.sh: all cases passed"
