#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built, then installs it on
# this machine, runs what it installed and purges it again:
#   lintian (no errors), desktop-file-validate, appstreamcli validate, man -l
#   on every page without a warning; after `apt-get install`, --version of the
#   three programs, `man -w`, the installed melodeck started under Xvfb against
#   the installed emulator (the title names the emulated board); after
#   `apt-get purge`, none of the package's files is left.
# A Melodeck that was on the machine before is left as it was: the test then
# refuses to run, saying why, instead of replacing and purging it.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "package-test: $*" >&2
  exit 1
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/default/CMakeCache.txt)
[ -n "$version" ] || fail "build/default is not configured"

# Concurrent runs on one machine would remove each other's install; the
# lock is held from the look at what is installed to the purge.
exec 9>/tmp/melodeck-package-test.lock
flock 9
# What this test installs it purges, and a purge cannot bring back what the
# install replaced (nor the configuration files a removed one left).
before=$(dpkg-query -W -f='${Status}\t${Version}' melodeck 2>/dev/null || true)
case $before in
  "" | *" not-installed"*) ;;
  *)
    fail "melodeck ${before#*$'\t'} is on this machine (${before%%$'\t'*}) and this test would replace and purge it. Keep it and run the test on another machine, or remove it first: sudo apt-get purge melodeck"
    ;;
esac
deb=$PWD/build/default/package/melodeck_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb: run scripts/package.sh first"
[ "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)" = "melodeck $version" ] ||
  fail "$deb does not say it is melodeck $version"

work=$(mktemp -d /tmp/melodeck-package-test.XXXXXX)
pids=()
installed=0
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ "$installed" = 1 ]; then
    $sudo apt-get -o DPkg::Lock::Timeout=600 purge -y -q melodeck >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "--- lintian"
lintian --fail-on error --display-info --tag-display-limit 0 "$deb" | tee "$work/lintian.txt"
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"

# The other checks look at the files as the package ships them.
dpkg-deb -x "$deb" "$work/root"
root=$work/root/usr/share

echo "--- desktop entry, AppStream metadata"
desktop-file-validate "$root/applications/melodeck.desktop"
metainfo=("$root"/metainfo/*.metainfo.xml)
[ ${#metainfo[@]} -eq 1 ] && [ -f "${metainfo[0]}" ] || fail "expected one metainfo file"
appstreamcli validate --no-net "${metainfo[0]}"
grep -q "<release version=\"$version\"" "${metainfo[0]}" || fail "the metainfo does not name release $version"

echo "--- man pages"
for program in melodeck melodeck-cli melodeck-boardsim; do
  page=$root/man/man1/$program.1.gz
  [ -f "$page" ] || fail "no man page for $program"
  # groff's warnings (-ww) and man's own go to stderr: there must be none.
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$work/$program.txt" 2>"$work/$program.err"
  if [ -s "$work/$program.err" ]; then
    cat "$work/$program.err" >&2
    fail "man -l $program.1.gz warns"
  fi
  grep -q "^NAME" "$work/$program.txt" || fail "man -l $program.1.gz rendered no NAME section"
  echo "$program(1): $(wc -l <"$work/$program.txt") lines"
done

echo "--- apt-get install"
installed=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q "$deb"
dpkg-query -L melodeck | sort >"$work/files.txt"

for program in melodeck melodeck-cli melodeck-boardsim; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not the installed /usr/bin/$program"
  out=$("/usr/bin/$program" --version)
  [ "$out" = "$program $version" ] || fail "$program --version says '$out', not '$program $version'"
  echo "$out"
done
[ "$(man -w melodeck-cli)" = /usr/share/man/man1/melodeck-cli.1.gz ] || fail "man -w melodeck-cli: $(man -w melodeck-cli)"
grep -qx /usr/share/doc/melodeck/Help.html "$work/files.txt" || fail "the manual is not in /usr/share/doc/melodeck"

echo "--- the installed melodeck against the installed emulator"
serial=MDKPKG01
mkdir -p "$work/home" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
/usr/bin/melodeck-boardsim --serial "$serial" </dev/null >"$work/boardsim.txt" 2>&1 &
pids+=($!)
# It prints its serial port once its board answers; the adapter is there before.
for _ in $(seq 100); do
  grep -q "^serial port: " "$work/boardsim.txt" && break
  sleep 0.1
done
grep -q "^serial port: " "$work/boardsim.txt" || fail "the emulator did not start: $(cat "$work/boardsim.txt")"
[ -L "$work/runtime/melodeck/adapters/$serial" ] || fail "the emulator did not register: $(cat "$work/boardsim.txt")"

# Runs under Xvfb: waits for the window whose title names the board, keeps
# the program 3 seconds, ends it as a logout would, and wants exit status 0.
cat >"$work/start.sh" <<'SCRIPT'
set -u
title="Norv Melodeck - $1"
/usr/bin/melodeck >"$2/melodeck.txt" 2>&1 &
app=$!
start=$(date +%s)
window=""
for _ in $(seq 300); do
  window=$(xdotool search --name "^$title\$" 2>/dev/null | head -1)
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "no window titled '$title' after $(($(date +%s) - start)) s; windows:" >&2
  for w in $(xdotool search --name "Melodeck" 2>/dev/null); do echo "  $(xdotool getwindowname "$w")" >&2; done
  kill -0 "$app" 2>/dev/null || echo "melodeck had ended" >&2
  kill "$app" 2>/dev/null
  exit 1
fi
echo "window $window: $(xdotool getwindowname "$window")"
while [ $(($(date +%s) - start)) -lt 3 ]; do sleep 0.2; done
kill -0 "$app" || { echo "melodeck ended by itself" >&2; exit 1; }
kill -TERM "$app"
wait "$app"
SCRIPT
if ! xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" bash "$work/start.sh" "$serial" "$work"; then
  cat "$work/melodeck.txt" "$work/boardsim.txt" >&2
  fail "the installed melodeck did not show the emulated board"
fi
[ -s "$work/config/melodeck/settings.set" ] || fail "melodeck did not write its settings on the way out"
kill -TERM "${pids[0]}"
wait "${pids[0]}" || fail "the emulator did not end cleanly: $(cat "$work/boardsim.txt")"
pids=()
[ ! -e "$work/runtime/melodeck/adapters/$serial" ] || fail "the emulator left its adapter registered"
unset HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR

echo "--- apt-get purge"
$sudo apt-get -o DPkg::Lock::Timeout=600 purge -y -q melodeck
installed=0
if dpkg-query -W -f='${Status}' melodeck 2>/dev/null | grep -q installed; then
  fail "melodeck is still installed"
fi
left=0
while read -r path; do
  # Folders such as /usr/bin belong to other packages too; ours must go.
  if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == */melodeck ]]; }; then
    echo "left behind: $path" >&2
    left=1
  fi
done <"$work/files.txt"
[ "$left" = 0 ] || fail "the purge left files behind"
echo "purged: none of the $(wc -l <"$work/files.txt") paths of the package is left"
echo "=== package checks passed"
