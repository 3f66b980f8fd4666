#!/usr/bin/env bash
# Melodeck.exe and its installer under Wine, as a person would use them: run by
# scripts/wine-test.sh inside its prefix, with Wine's virtual desktop on an
# Xvfb display. Expects in the environment: WINE, WINEPREFIX, DISPLAY,
# MELODECK_BUILD (the mingw build folder), MELODECK_ROOT (the sources),
# MELODECK_BOARD_PORT (the COM port mapped to the board emulator's terminal)
# and MELODECK_BOARD_INPUT (the fifo the emulator reads its line commands from).
#   - the program file: static (system DLLs only), icon, version, manifest;
#   - the manual compiled to Help.chm holds the very Help.html;
#   - the program starts in a fresh folder and shows its main window, whose
#     size in the screenshot is the one the window reports;
#   - every menu command's dialog opens from the keyboard and closes again;
#   - closing writes settings.set beside the program, the next start reads it;
#   - Keyboard Input lists the board's COM port; choosing it connects (the
#     title names the port), a touch on the board lights its key on the
#     on-screen keyboard and plays its note on the MIDI driver, and the next
#     start connects to the remembered port by itself;
#   - with the SoundFont beside it, MIDI Output lists the embedded synth first
#     and the system's device after it, and a new user's program plays on the
#     synth, not the MIDI driver;
#   - the installer installs silently, with the SoundFont and its licence, the
#     installed program starts, the uninstaller removes the program folder,
#     the shortcut and its registration.
# Screenshots go to $MELODECK_BUILD/screenshots/.
set -euo pipefail
build=$MELODECK_BUILD
root=$MELODECK_ROOT
board_port=$MELODECK_BOARD_PORT
board_input=$MELODECK_BOARD_INPUT
shots=$build/screenshots
probe_exe=$build/tests/windows/window_probe.exe
title="Norv Melodeck"
version=$(sed -nE 's/^project\(Melodeck VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
mkdir -p "$shots"
rm -f "$shots"/*.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "program-test: $*" >&2
  exit 1
}

# Windows console output ends its lines with CR LF. Wine must not read the
# script's own input.
probe() { "$WINE" "$probe_exe" "$@" </dev/null | tr -d '\r'; }

# Wine draws its virtual desktop into one X window, made when the first
# program shows a window. X tools get a time limit: without a window to work
# on, import waits for a mouse click.
desktop=""
find_desktop() {
  [ -n "$desktop" ] && return
  for _ in $(seq 100); do
    desktop=$(timeout 5 xdotool search --name "Wine desktop" 2>/dev/null | head -n1 || true)
    [ -n "$desktop" ] && return
    sleep 0.1
  done
  fail "no Wine desktop window on $DISPLAY"
}

# "keys TITLE KEY..." types into the window of that title, brought to the
# front: Wine hands typed keys to the foreground window whichever X window
# they were sent to, so the probe types them from inside.
keys() { probe type "$@" >/dev/null || fail "could not type ${*:2} into \"$1\""; }

# "capture FILE" saves the whole desktop; "shot NAME X Y W H" the part of it
# that a window covers.
capture() {
  find_desktop
  timeout 30 import -window "$desktop" "$1"
}
shot() {
  local x=$2 y=$3 w=$4 h=$5
  capture "$tmp/shot.png"
  # A maximised window's frame reaches past the desktop's top left corner.
  if [ "$x" -lt 0 ]; then w=$((w + x)) x=0; fi
  if [ "$y" -lt 0 ]; then h=$((h + y)) y=0; fi
  convert "$tmp/shot.png" -crop "${w}x${h}+$x+$y" +repage "$shots/$1.png"
}

echo "--- the program file"
exe=$build/app/Melodeck.exe
[ -f "$exe" ] || fail "no $exe"
# Only system DLLs: the C++ runtime and the toolkit are linked in.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -nE 's/^\s*DLL Name: (.*)$/\1/p' | tr 'A-Z' 'a-z' | sort)
echo "imports: $(echo $imports)"
for dll in $imports; do
  case $dll in
    advapi32.dll | avrt.dll | comctl32.dll | comdlg32.dll | gdi32.dll | gdiplus.dll | imm32.dll | kernel32.dll | msvcrt.dll | \
      ole32.dll | oleacc.dll | oleaut32.dll | rpcrt4.dll | setupapi.dll | cfgmgr32.dll | shell32.dll | shlwapi.dll | \
      user32.dll | uxtheme.dll | version.dll | winhttp.dll | winmm.dll | winspool.drv | ws2_32.dll | api-ms-win-*) ;;
    *) fail "Melodeck.exe needs $dll, which Windows does not have" ;;
  esac
done
# Explorer shows the first icon group: ours, with the three sizes we draw.
first_icon=$(wrestool -l --type=group_icon "$exe" | head -n1)
echo "first icon: $first_icon"
case $first_icon in *"--name='MELODECK'"*) ;; *) fail "the program's first icon is not ours: $first_icon" ;; esac
wrestool -x --type=group_icon --name=MELODECK "$exe" >"$tmp/program.ico"
sizes=$(icotool -l "$tmp/program.ico" |
  sed -nE 's/.*--width=([0-9]+) --height=([0-9]+) --bit-depth=([0-9]+).*/\1x\2x\3/p' | sort -n | tr '\n' ' ')
[ "$sizes" = "16x16x32 32x32x32 48x48x32 " ] || fail "the program icon has sizes $sizes"
# Every pixel, transparency included, as drawn in res/.
mkdir "$tmp/icon"
icotool -x -o "$tmp/icon" "$tmp/program.ico"
for size in 16 32 48; do
  differ=$(compare -metric AE "$tmp/icon/program_"*"_${size}x${size}x32.png" "$root/res/melodeck-$size.png" null: 2>&1) ||
    true
  [ "$differ" = 0 ] || fail "the ${size}px program icon differs from res/melodeck-$size.png in $differ pixels"
done
# The version block's strings are UTF-16, each value after its key.
wrestool -x --raw --type=16 "$exe" | strings -el >"$tmp/version.txt"
for key in FileVersion ProductVersion; do
  value=$(grep -A1 -x "$key" "$tmp/version.txt" | tail -n1)
  [ "$value" = "$version" ] || fail "the version information gives $key \"$value\", not $version"
done
wrestool -x --raw --type=24 "$exe" >"$tmp/manifest.xml"
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$tmp/manifest.xml" ||
  fail "the manifest does not ask for common controls 6"
grep -q '<dpiAware[^>]*>true</dpiAware>' "$tmp/manifest.xml" || fail "the manifest declares no DPI awareness"

echo "--- the manual"
chm=$build/app/Help.chm
[ -f "$chm" ] || fail "no Help.chm beside the program"
extract_chmLib "$chm" "$tmp/chm" >/dev/null
cmp "$tmp/chm/Help.html" "$root/res/help/Help.html" || fail "Help.chm does not hold res/help/Help.html"
grep -q 'Help.html#settings' "$tmp/chm/Help.hhc" || fail "the contents of Help.chm miss a section"

# A fresh folder on drive C: no settings.set yet.
program_dir=$WINEPREFIX/drive_c/melodeck-test
rm -rf "$program_dir"
mkdir -p "$program_dir"
cp "$exe" "$chm" "$program_dir/"
settings=$program_dir/settings.set

program_pid=""
geometry=""
# "start_program EXE [TITLE]" waits for the main window under that title.
start_program() {
  local shown=${2:-$title}
  "$WINE" "$1" </dev/null >/dev/null 2>&1 &
  program_pid=$!
  geometry=$(probe wait "$shown" 30000) || fail "$1 showed no \"$shown\" window"
}
wait_program_end() {
  local end=$((SECONDS + 20)) status=0
  while kill -0 "$program_pid" 2>/dev/null; do
    [ $SECONDS -lt $end ] || fail "Melodeck.exe did not end"
    sleep 0.2
  done
  wait "$program_pid" || status=$?
  [ "$status" -eq 0 ] || fail "Melodeck.exe ended with status $status"
  program_pid=""
}

echo "--- start and main window"
start_program 'C:\melodeck-test\Melodeck.exe'
echo "$geometry"
read -r _ x y w h _ cw ch <<<"$geometry"
# 620 x 198 dialog units of 8 pt MS Shell Dlg: 6 x 13 base units at 96 DPI.
[ "$cw" -eq 930 ] && [ "$ch" -eq 322 ] || fail "the main window's client area is ${cw}x${ch}, not 930x322"
sleep 1
capture "$tmp/desktop.png"
cp "$tmp/desktop.png" "$shots/desktop.png"
convert "$tmp/desktop.png" -crop "${w}x${h}+$x+$y" +repage "$shots/main-window.png"
# On the otherwise empty desktop, whatever is not background is the window.
trimmed=$(convert "$tmp/desktop.png" -trim -format '%w %h %X %Y' info: | tr -d '+')
[ "$trimmed" = "$w $h $x $y" ] ||
  fail "the screenshot shows the window as $trimmed (w h x y), the window says $w $h $x $y"
echo "main window ${w}x${h} at $x,$y, client ${cw}x${ch}"

echo "--- every menu command's dialog"
# Keys that open it | the window's title | how it closes | a name for its
# screenshot. Help Topics opens the manual in Wine's HTML Help viewer,
# another program, which the close button ends; Wine without its Gecko
# engine shows the contents pane but leaves the page blank.
while IFS='|' read -r open dialog how name; do
  # shellcheck disable=SC2086
  keys "$title" $open
  found=$(probe wait "$dialog" 15000) || fail "\"$open\" opened no \"$dialog\""
  read -r _ dx dy dw dh _ <<<"$found"
  sleep 0.5
  shot "$name" "$dx" "$dy" "$dw" "$dh"
  case $how in
    escape) keys "$dialog" Escape ;;
    close) probe close "$dialog" >/dev/null ;;
  esac
  probe gone "$dialog" 10000 >/dev/null || fail "\"$dialog\" did not close ($how)"
  echo "$name: ${dw}x${dh}, closed ($how)"
done <<'EOF'
alt+f o|Open|escape|file-open
alt+f s|Save As|escape|file-save
alt+f a|Save As|escape|file-save-as
alt+o Return|Select Melodeck Tarvik|escape|keyboard-input
alt+o Down Return|Select MIDI Output Device|escape|midi-output
alt+c Return|Customize Instrument Presets|escape|instruments
alt+c Down Return|Customize Metronome|escape|metronome
alt+h h|Norv Melodeck Help|close|help-topics
alt+h a|About Norv Melodeck|escape|about
EOF
probe wait "$title" 1000 >/dev/null || fail "the main window is gone after the dialogs"

echo "--- Help Topics through the shell"
# Wine's viewer shows itself as it likes, whatever it was started with; the
# probe stands in for it to see what the shell was asked: the "open" verb
# (the default verb is made another one here) and maximised (SW_SHOWMAXIMIZED, 3).
chm_shell='HKCR\chm.file\shell'
viewer=$("$WINE" reg query "$chm_shell\\open\\command" /ve </dev/null 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *(Default) *REG_SZ *//p')
[ -n "$viewer" ] || fail "Wine names no program that opens Help.chm"
started_log=$tmp/started.log
rm -f "$started_log"
started_log_win=$("$WINE" winepath -w "$started_log" </dev/null 2>/dev/null | tr -d '\r')
probe_win=$("$WINE" winepath -w "$probe_exe" </dev/null 2>/dev/null | tr -d '\r')
for verb in open look; do
  "$WINE" reg add "$chm_shell\\$verb\\command" /ve /d "\"$probe_win\" started \"$started_log_win\" $verb \"%1\"" /f \
    </dev/null >/dev/null 2>&1 || fail "could not register the stand-in viewer"
done
"$WINE" reg add "$chm_shell" /ve /d look /f </dev/null >/dev/null 2>&1 || fail "could not make look the default verb"
keys "$title" alt+h h
end=$((SECONDS + 15))
until [ -s "$started_log" ]; do
  [ $SECONDS -lt $end ] || fail "Help Topics started no program for Help.chm"
  sleep 0.2
done
started=$(tr -d '\r' <"$started_log")
"$WINE" reg delete "$chm_shell\\look" /f </dev/null >/dev/null 2>&1 || true
"$WINE" reg delete "$chm_shell" /ve /f </dev/null >/dev/null 2>&1 || true
"$WINE" reg add "$chm_shell\\open\\command" /ve /d "$viewer" /f </dev/null >/dev/null 2>&1 ||
  fail "could not give Help.chm its viewer back"
expected='open 3 C:\melodeck-test\Help.chm'
[ "$started" = "$expected" ] || fail "Help Topics had the shell start \"$started\", not \"$expected\""
echo "the shell opened the manual with: $started"

echo "--- settings beside the program"
keys "$title" alt+f x
wait_program_end
[ -f "$settings" ] || fail "closing wrote no settings.set beside the program"
# The engine's defaults: preset 0 selected, 12 presets, 4/4, notes 76 and 77, volume 64.
expected_defaults=000c000d131a283941474b515e62030000004c4d40
actual=$(xxd -p "$settings" | tr -d '\n')
[ "$actual" = "$expected_defaults" ] || fail "settings.set holds $actual, not the defaults $expected_defaults"

# Preset 3 (Violin, program 40) selected, preset 2 Orchestral Harp (46),
# others moved about, 3/4, notes 56 and 37, volume 100: the next start must
# show and keep them.
printf '\x02\x0c\x62\x2e\x28\x4b\x47\x41\x39\x51\x1a\x13\x0d\x00\x02\x00\x00\x00\x38\x25\x64' >"$settings"
written=$(xxd -p "$settings" | tr -d '\n')
# What the program plays goes to the test's MIDI driver (winefake.drv, the
# prefix's only device), which logs it here.
midi_log=$tmp/midi.log
rm -f "$midi_log"
export MELODECK_FAKE_MIDI_LOG
MELODECK_FAKE_MIDI_LOG=$("$WINE" winepath -w "$midi_log" </dev/null 2>/dev/null | tr -d '\r')
start_program 'C:\melodeck-test\Melodeck.exe'
sleep 0.5
controls=$(probe controls "$title")
checked=$(echo "$controls" | awk -F'|' '$3 == 1 { print $2 }')
[ "$checked" = "Violin" ] || fail "after reading settings.set the checked instrument is \"$checked\", not Violin"
echo "$controls" | grep -q '^Button|Orchestral Harp|0$' || fail "preset 2 does not show Orchestral Harp"
probe close "$title" >/dev/null
wait_program_end
unset MELODECK_FAKE_MIDI_LOG
# At start the first MIDI device opens with the selected preset's program
# (Violin, 40 = 0x28); at the end every note is silenced.
[ -f "$midi_log" ] || fail "the program sent nothing to the MIDI driver"
played=$(tr -d '\r' <"$midi_log")
grep -qx 'C0 28 00' <<<"$played" || fail "the program did not select Violin on the MIDI output: $(echo $played)"
[ "$(tail -n1 <<<"$played")" = "B0 7B 00" ] || fail "the program did not end with all notes off: $(echo $played)"
actual=$(xxd -p "$settings" | tr -d '\n')
[ "$actual" = "$written" ] || fail "settings.set changed to $actual over a start without edits"
echo "settings.set written at close and read at the next start"

echo "--- the board on $board_port"
# "board LINE" hands the emulator one line command. It holds both ends of
# its fifo, so the write waits for nobody, unless the emulator is gone.
board() {
  # shellcheck disable=SC2016 # expanded by that shell, from its arguments
  timeout 5 sh -c 'printf "%s\n" "$1" >"$2"' board "$1" "$board_input" ||
    fail "the board emulator took no \"$1\""
}
# "midi_wait LINE" waits until the MIDI driver's log holds that message.
midi_wait() {
  local end=$((SECONDS + 10))
  until [ -f "$midi_log" ] && tr -d '\r' <"$midi_log" | grep -qx "$1"; do
    [ $SECONDS -lt $end ] || fail "the MIDI driver did not receive $1: $(tr -d '\r' <"$midi_log" 2>/dev/null | tr '\n' ' ')"
    sleep 0.1
  done
}
# The on-screen keyboard draws a held key in RGB (64, 128, 192). "held FILE"
# prints how many pixels of the image have that colour, and where they lie
# (their bounding box, WxH+X+Y).
held_colour='#4080C0'
held() {
  convert "$1" -fill black +opaque "$held_colour" -fill white -opaque "$held_colour" "$tmp/held.png"
  local count
  count=$(convert "$tmp/held.png" -format '%[fx:round(mean*w*h)]' info:)
  if [ "$count" -eq 0 ]; then echo 0; else echo "$count $(convert "$tmp/held.png" -format '%@' info:)"; fi
}
keyboard_id=1048
keyboard_shot() {
  capture "$tmp/shot.png"
  convert "$tmp/shot.png" -crop "${kw}x${kh}+$kx+$ky" +repage "$1"
}
port_title="$title - $board_port"
rm -f "$midi_log" "$program_dir/serial-port.txt"
export MELODECK_FAKE_MIDI_LOG
MELODECK_FAKE_MIDI_LOG=$("$WINE" winepath -w "$midi_log" </dev/null 2>/dev/null | tr -d '\r')
start_program 'C:\melodeck-test\Melodeck.exe'
keys "$title" alt+o Return
chooser="Select Melodeck Tarvik"
probe wait "$chooser" 15000 >/dev/null || fail "Keyboard Input opened no \"$chooser\""
entries=$(probe items "$chooser")
echo "Keyboard Input lists: $(cut -d'|' -f2 <<<"$entries" | paste -sd, -)"
# The port as the system names it, or a friendly name that ends in it.
wanted=$(awk -F'|' -v p="$board_port" '$2 == p || $2 ~ ("\\(" p "\\)$") { print $1; exit }' <<<"$entries")
[ -n "$wanted" ] || fail "Keyboard Input does not list $board_port"
selected=$(awk -F'|' '$3 == 1 { print $1 }' <<<"$entries")
[ -n "$selected" ] || fail "Keyboard Input selects no entry"
downs=()
for ((i = selected; i < wanted; i++)); do downs+=(Down); done
for ((i = wanted; i < selected; i++)); do downs+=(Up); done
[ ${#downs[@]} -eq 0 ] || keys "$chooser" "${downs[@]}"
now=$(probe items "$chooser" | awk -F'|' '$3 == 1 { print $1 }')
[ "$now" = "$wanted" ] || fail "the arrow keys selected entry $now of Keyboard Input, not $wanted ($board_port)"
found=$(probe wait "$chooser" 1000)
read -r _ dx dy dw dh _ <<<"$found"
shot keyboard-input-port "$dx" "$dy" "$dw" "$dh"
keys "$chooser" Return
probe gone "$chooser" 10000 >/dev/null || fail "\"$chooser\" did not close on Enter"
# The board is reset and asked who it is before the title can change.
geometry=$(probe wait "$port_title" 15000) || fail "choosing $board_port did not connect: no \"$port_title\""
read -r _ x y w h _ <<<"$geometry"
read -r _ kx ky kw kh < <(probe child "$port_title" "$keyboard_id") || fail "no on-screen keyboard"
echo "connected: \"$port_title\", on-screen keyboard ${kw}x${kh} at $kx,$ky"
sleep 0.5
keyboard_shot "$shots/keyboard-unlit.png"
read -r unlit_count _ <<<"$(held "$shots/keyboard-unlit.png")"
[ "$unlit_count" -eq 0 ] || fail "the on-screen keyboard shows $unlit_count held pixels before any touch"
# Channel 5 is the key C: note 60 (3C) in the default octave C4, at full velocity.
board "touch 5 1"
midi_wait "90 3C 7F"
# The window's next paint follows the note; give it a moment.
lit=""
for _ in $(seq 20); do
  sleep 0.25
  keyboard_shot "$shots/keyboard-lit.png"
  read -r lit_count lit_box <<<"$(held "$shots/keyboard-lit.png")"
  [ "$lit_count" -gt 0 ] && lit=1 && break
done
[ -n "$lit" ] || fail "the touch on channel 5 lit no key on the on-screen keyboard"
shot main-window-port "$x" "$y" "$w" "$h"
# The first of seven white keys, C: one key width less its gap column, and
# inside its black outline; its top right corner lies under C#.
key_width=$((kw / 7))
expected_box="$((key_width - 3))x$((kh - 2))+1+1"
[ "$lit_box" = "$expected_box" ] ||
  fail "the held pixels cover $lit_box of the on-screen keyboard, not the key C at $expected_box"
changed=$(compare -metric AE "$shots/keyboard-unlit.png" "$shots/keyboard-lit.png" null: 2>&1) || true
# The keyboard holds the focus in these shots (it takes it since it can be
# played), so its dotted focus frame crosses the key: every other pixel of
# column 2 and of rows 2 and kh-3, inverted. Over the held key those dots turn
# from black (white inverted) to the held colour inverted, and are not held
# pixels. Every other change must be the held colour itself.
frame_dot='#BF7F3F'
pixels() { convert "$1" -depth 8 txt:- | awk 'NR > 1 { sub(":", "", $1); print $1, $3 }'; }
read -r dots stray < <(paste -d' ' <(pixels "$shots/keyboard-unlit.png") <(pixels "$shots/keyboard-lit.png") |
  awk -v held="$held_colour" -v dot="$frame_dot" -v bottom=$((kh - 3)) '
    $2 == $4 || $4 == held { next }
    { split($1, p, ","); x = p[1]; y = p[2] }
    $2 == "#000000" && $4 == dot && (x + y) % 2 == 0 && (x == 2 || y == 2 || y == bottom) { dots++; next }
    { stray++ }
    END { print dots + 0, stray + 0 }')
[ "$stray" -eq 0 ] && [ "$changed" -eq $((lit_count + dots)) ] ||
  fail "the touch changed $changed pixels of the on-screen keyboard: $lit_count to the held colour, $dots focus-frame dots over it, $stray others"
echo "key C lit: $lit_count pixels in $lit_box, $dots dots of the focus frame over it"
board "touch 5 0"
midi_wait "80 3C 00"
released=""
for _ in $(seq 20); do
  sleep 0.25
  keyboard_shot "$tmp/keyboard-released.png"
  differ=$(compare -metric AE "$shots/keyboard-unlit.png" "$tmp/keyboard-released.png" null: 2>&1) || true
  [ "$differ" = 0 ] && released=1 && break
done
[ -n "$released" ] || fail "the key C stays lit after the touch ended ($differ pixels differ)"
probe close "$port_title" >/dev/null
wait_program_end
remembered=$(tr -d '\r\n' <"$program_dir/serial-port.txt" 2>/dev/null) || true
[ "$remembered" = "$board_port" ] ||
  fail "after connecting, serial-port.txt beside the program holds \"$remembered\", not $board_port"
# The next start connects to the remembered port with no one choosing it.
start_program 'C:\melodeck-test\Melodeck.exe' "$port_title"
read -r _ x y w h _ <<<"$geometry"
sleep 0.5
shot main-window-remembered-port "$x" "$y" "$w" "$h"
probe close "$port_title" >/dev/null
wait_program_end
unset MELODECK_FAKE_MIDI_LOG
echo "the next start connected to $board_port by itself"

echo "--- the embedded synth"
# The prefix's audio driver is the test's MIDI driver here, which plays no
# sound: the synth has no audio device and says so in a warning, which is
# dismissed (tests/windows/sound-test.sh hears it where Wine has one).
synth_warning() {
  if probe wait Warning 5000 >/dev/null; then
    echo "the synth warned: $(probe controls Warning | awk -F'|' '$1 == "Static" && $2 != "" { print $2 }' | tail -n1)"
    keys Warning Return
    probe gone Warning 10000 >/dev/null || fail "the warning did not close"
  fi
}
# With the SoundFont beside the program (as the installer puts it), the
# embedded synth leads the MIDI output list, ahead of the system's devices,
# and a new user's program plays on it: nothing goes to the MIDI driver.
soundfont=$build/app/TimGM6mb.sf2
[ -f "$soundfont" ] || fail "no TimGM6mb.sf2 beside the program in the build tree"
cp "$soundfont" "$program_dir/"
rm -f "$settings" "$program_dir/serial-port.txt" "$midi_log"
export MELODECK_FAKE_MIDI_LOG
MELODECK_FAKE_MIDI_LOG=$("$WINE" winepath -w "$midi_log" </dev/null 2>/dev/null | tr -d '\r')
start_program 'C:\melodeck-test\Melodeck.exe'
synth_warning
output_dialog="Select MIDI Output Device"
keys "$title" alt+o Down Return
found=$(probe wait "$output_dialog" 15000) || fail "MIDI Output opened no \"$output_dialog\""
read -r _ dx dy dw dh _ <<<"$found"
outputs=$(probe items "$output_dialog")
echo "MIDI Output lists: $(cut -d'|' -f2 <<<"$outputs" | paste -sd, -)"
first=$(awk -F'|' '$1 == 0 { print $2 }' <<<"$outputs")
second=$(awk -F'|' '$1 == 1 { print $2 }' <<<"$outputs")
[ "$first" = "Embedded synth (FluidSynth)" ] || fail "MIDI Output lists \"$first\" first, not the embedded synth"
[ "$second" = "Melodeck Fake MIDI" ] || fail "MIDI Output lists \"$second\" second, not the system's device"
sleep 0.5
shot midi-output-embedded-synth "$dx" "$dy" "$dw" "$dh"
keys "$output_dialog" Escape
probe gone "$output_dialog" 10000 >/dev/null || fail "\"$output_dialog\" did not close"
probe close "$title" >/dev/null
wait_program_end
unset MELODECK_FAKE_MIDI_LOG
if [ -s "$midi_log" ]; then
  fail "a new user's program played on the MIDI driver, not the embedded synth: $(tr -d '\r' <"$midi_log" | tr '\n' ' ')"
fi
echo "the embedded synth comes first and plays for a new user"

echo "--- installer"
setup=$build/Melodeck-$version-setup.exe
[ -f "$setup" ] || fail "no $setup"
"$WINE" "$setup" /S </dev/null || fail "the silent install failed"
profile=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n1)
inst=$profile/AppData/Local/Programs/Norv\ Melodeck
link=$profile/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Norv\ Melodeck.lnk
for f in Melodeck.exe Help.chm TimGM6mb.sf2 TimGM6mb-license.txt FluidSynth-license.txt Uninstall.exe; do
  [ -f "$inst/$f" ] || fail "the installer left no $f in $inst"
done
cmp "$inst/Melodeck.exe" "$build/app/windows/dist/Melodeck.exe" || fail "the installed program is not the one built"
cmp "$inst/TimGM6mb.sf2" "$soundfont" || fail "the installed SoundFont is not the one built with"
grep -q "GNU GENERAL PUBLIC LICENSE" "$inst/TimGM6mb-license.txt" || fail "the SoundFont's licence lacks the GPL's text"
[ -f "$link" ] || fail "no Start-menu shortcut"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvMelodeck'
"$WINE" reg query "$key" /v UninstallString </dev/null 2>/dev/null | tr -d '\r' | grep -q 'Uninstall.exe' ||
  fail "the uninstaller is not registered"
start_program "C:\\users\\$(basename "$profile")\\AppData\\Local\\Programs\\Norv Melodeck\\Melodeck.exe"
synth_warning
read -r _ x y w h _ <<<"$geometry"
sleep 0.5
shot installed-program "$x" "$y" "$w" "$h"
probe close "$title" >/dev/null
wait_program_end
[ -f "$inst/settings.set" ] || fail "the installed program wrote no settings.set beside itself"
# What Keyboard Input leaves beside the program once a serial port was chosen.
printf 'COM7' >"$inst/serial-port.txt"
"$WINE" "$inst/Uninstall.exe" /S </dev/null || fail "the silent uninstall failed"
# The uninstaller runs on from a copy of itself: wait for it to finish.
end=$((SECONDS + 30))
while [ -e "$inst" ] || [ -e "$link" ]; do
  [ $SECONDS -lt $end ] || fail "the uninstaller left $(ls -d "$inst" "$link" 2>/dev/null)"
  sleep 0.2
done
if "$WINE" reg query "$key" </dev/null >/dev/null 2>&1; then fail "the uninstaller left its registration"; fi
echo "installed, started, uninstalled"
echo "--- program tests passed"
