#!/usr/bin/env bash
# Melodeck.exe and its installer under Wine, as a person would use them: run by
# scripts/wine-test.sh inside its prefix, with Wine's virtual desktop on an
# Xvfb display. Expects in the environment: WINE, WINEPREFIX, DISPLAY,
# MELODECK_BUILD (the mingw build folder) and MELODECK_ROOT (the sources).
#   - the program file: static (system DLLs only), icon, version, manifest;
#   - the manual compiled to Help.chm holds the very Help.html;
#   - the program starts in a fresh folder and shows its main window, whose
#     size in the screenshot is the one the window reports;
#   - every menu command's dialog opens from the keyboard and closes again;
#   - closing writes settings.set beside the program, the next start reads it;
#   - the installer installs silently, the installed program starts, the
#     uninstaller removes the program folder, the shortcut and its registration.
# Screenshots go to $MELODECK_BUILD/screenshots/.
set -euo pipefail
build=$MELODECK_BUILD
root=$MELODECK_ROOT
shots=$build/screenshots
probe_exe=$build/tests/windows/window_probe.exe
title="Norv Melodeck"
version=$(sed -nE 's/^project\(Melodeck VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
mkdir -p "$shots"
rm -f "$shots"/*.png

fail() {
  echo "program-test: $*" >&2
  exit 1
}

# Windows console output ends its lines with CR LF.
probe() { "$WINE" "$probe_exe" "$@" | tr -d '\r'; }

# Wine draws its virtual desktop into one X window.
desktop=""
for _ in $(seq 100); do
  desktop=$(xdotool search --name "Wine desktop" 2>/dev/null | head -n1 || true)
  [ -n "$desktop" ] && break
  sleep 0.1
done

keys() {
  [ -n "$desktop" ] || fail "no Wine desktop window on $DISPLAY"
  xdotool key --window "$desktop" --delay 150 "$@"
}

# Saves the part of the desktop that a window covers: "shot NAME X Y W H".
shot() {
  import -window "$desktop" -crop "$4x$5+$2+$3" +repage "$shots/$1.png"
}

echo "--- the program file"
exe=$build/app/Melodeck.exe
[ -f "$exe" ] || fail "no $exe"
# Only system DLLs: the C++ runtime and the toolkit are linked in.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -nE 's/^\s*DLL Name: (.*)$/\1/p' | tr 'A-Z' 'a-z' | sort)
echo "imports: $(echo $imports)"
for dll in $imports; do
  case $dll in
    advapi32.dll | comctl32.dll | comdlg32.dll | gdi32.dll | gdiplus.dll | imm32.dll | kernel32.dll | msvcrt.dll | \
      ole32.dll | oleacc.dll | oleaut32.dll | rpcrt4.dll | shell32.dll | shlwapi.dll | user32.dll | uxtheme.dll | \
      version.dll | winmm.dll | winspool.drv | ws2_32.dll | uuid.dll | api-ms-win-*) ;;
    *) fail "Melodeck.exe needs $dll, which Windows does not have" ;;
  esac
done
# Explorer shows the first icon group: ours, with the three sizes we draw.
first_icon=$(wrestool -l --type=group_icon "$exe" | head -n1)
echo "first icon: $first_icon"
case $first_icon in *"--name='MELODECK'"*) ;; *) fail "the program's first icon is not ours: $first_icon" ;; esac
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
wrestool -x --type=group_icon --name=MELODECK "$exe" >"$tmp/program.ico"
sizes=$(icotool -l "$tmp/program.ico" | sed -nE 's/.*--width=([0-9]+) --height=([0-9]+).*/\1x\2/p' | sort -n | tr '\n' ' ')
[ "$sizes" = "16x16 32x32 48x48 " ] || fail "the program icon has sizes $sizes"
wrestool -x --type=version "$exe" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -d '\0' >"$tmp/version.txt" || true
grep -q "ProductVersion.*$version" "$tmp/version.txt" || grep -qa "$version" "$tmp/version.txt" ||
  fail "no version $version in the version information"
wrestool -x --type=24 "$exe" >"$tmp/manifest.xml"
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
start_program() {
  "$WINE" "$1" >/dev/null 2>&1 &
  program_pid=$!
  geometry=$(probe wait "$title" 30000) || fail "$1 showed no \"$title\" window"
  echo "$geometry"
}
wait_program_end() {
  local end=$((SECONDS + 20))
  while kill -0 "$program_pid" 2>/dev/null; do
    [ $SECONDS -lt $end ] || fail "Melodeck.exe did not end"
    sleep 0.2
  done
  wait "$program_pid" || fail "Melodeck.exe ended with status $?"
  program_pid=""
}

echo "--- start and main window"
start_program 'C:\melodeck-test\Melodeck.exe'
read -r _ x y w h _ cw ch <<<"$geometry"
# 620 x 198 dialog units of 8 pt MS Shell Dlg: 6 x 13 base units at 96 DPI.
[ "$cw" -eq 930 ] && [ "$ch" -eq 322 ] || fail "the main window's client area is ${cw}x${ch}, not 930x322"
sleep 1
import -window "$desktop" "$tmp/desktop.png"
cp "$tmp/desktop.png" "$shots/desktop.png"
shot main-window "$x" "$y" "$w" "$h"
# On the otherwise empty desktop, whatever is not background is the window.
trimmed=$(convert "$tmp/desktop.png" -trim -format '%w %h %X %Y' info: | tr -d '+')
[ "$trimmed" = "$w $h $x $y" ] ||
  fail "the screenshot shows the window as $trimmed (w h x y), the window says $w $h $x $y"
echo "main window ${w}x${h} at $x,$y, client ${cw}x${ch}"

echo "--- every menu command's dialog"
# keys that open it | the dialog's title | a name for its screenshot
while IFS='|' read -r open dialog name; do
  # shellcheck disable=SC2086
  keys $open
  found=$(probe wait "$dialog" 15000) || fail "\"$open\" opened no \"$dialog\""
  read -r _ dx dy dw dh _ <<<"$found"
  sleep 0.5
  shot "$name" "$dx" "$dy" "$dw" "$dh"
  keys Escape
  probe gone "$dialog" 10000 >/dev/null || fail "Escape did not close \"$dialog\""
  echo "$name: ${dw}x${dh}, closed"
done <<'EOF'
alt+f o|Select a file|file-open
alt+f s|Select a file|file-save
alt+f a|Select a file|file-save-as
alt+o Return|Select Melodeck Tarvik|keyboard-input
alt+o Down Return|Select MIDI Output Device|midi-output
alt+c Return|Customize Instrument Presets|instruments
alt+c Down Return|Customize Metronome|metronome
alt+h a|About Norv Melodeck|about
EOF
probe wait "$title" 1000 >/dev/null || fail "the main window is gone after the dialogs"

echo "--- settings beside the program"
keys alt+f x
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
start_program 'C:\melodeck-test\Melodeck.exe' >/dev/null
sleep 0.5
controls=$(probe controls "$title")
checked=$(echo "$controls" | awk -F'|' '$3 == 1 { print $2 }')
[ "$checked" = "Violin" ] || fail "after reading settings.set the checked instrument is \"$checked\", not Violin"
echo "$controls" | grep -q '^Button|Orchestral Harp|0$' || fail "preset 2 does not show Orchestral Harp"
probe close "$title" >/dev/null
wait_program_end
actual=$(xxd -p "$settings" | tr -d '\n')
[ "$actual" = "$written" ] || fail "settings.set changed to $actual over a start without edits"
echo "settings.set written at close and read at the next start"

echo "--- installer"
setup=$build/Melodeck-$version-setup.exe
[ -f "$setup" ] || fail "no $setup"
"$WINE" "$setup" /S || fail "the silent install failed"
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData | grep -v '/Public/' | head -n1)
inst=$user_dir/Local/Programs/Norv\ Melodeck
link=$user_dir/Roaming/Microsoft/Windows/Start\ Menu/Programs/Norv\ Melodeck.lnk
for f in Melodeck.exe Help.chm Uninstall.exe; do
  [ -f "$inst/$f" ] || fail "the installer left no $f in $inst"
done
cmp "$inst/Melodeck.exe" "$exe" || fail "the installed program is not the one built"
[ -f "$link" ] || fail "no Start-menu shortcut"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\NorvMelodeck'
"$WINE" reg query "$key" /v UninstallString 2>/dev/null | tr -d '\r' | grep -q 'Uninstall.exe' ||
  fail "the uninstaller is not registered"
start_program 'C:\users\'"$(basename "$(dirname "$user_dir")")"'\AppData\Local\Programs\Norv Melodeck\Melodeck.exe' \
  >"$tmp/installed-geometry"
read -r _ x y w h _ <"$tmp/installed-geometry"
sleep 0.5
shot installed-program "$x" "$y" "$w" "$h"
probe close "$title" >/dev/null
wait_program_end
"$WINE" "$inst/Uninstall.exe" /S || fail "the silent uninstall failed"
# The uninstaller runs on from a copy of itself: wait for it to finish.
end=$((SECONDS + 30))
while [ -e "$inst" ] || [ -e "$link" ]; do
  [ $SECONDS -lt $end ] || fail "the uninstaller left $(ls -d "$inst" "$link" 2>/dev/null)"
  sleep 0.2
done
if "$WINE" reg query "$key" >/dev/null 2>&1; then fail "the uninstaller left its registration"; fi
echo "installed, started, uninstalled"
echo "--- program tests passed"
