#!/usr/bin/env bash
# Builds static wxMSW libraries for mingw-w64 from Debian's own wxWidgets source
# and caches them outside the clone:  scripts/build-wxmsw.sh
# Prints the installed prefix (with bin/wx-config) as its last line on stdout;
# everything else goes to stderr.
#   - adds a deb-src entry beside the deb ones when the system has none;
#   - fetches `apt-get source wxwidgets3.2=<the pinned version>`, whatever
#     newer version apt may also know of (Debian strips the bundled png,
#     zlib, jpeg, tiff and expat, so those are off and zlib comes from
#     libz-mingw-w64-dev);
#   - configures only what the desktop program uses, with precompiled headers,
#     and builds under nice so other builds on the machine stay responsive;
#   - builds in a temporary folder and moves the result into place only when
#     complete, so an interrupted build never leaves a half cache.
# MELODECK_CACHE (default ~/.cache/melodeck) is where the result lives, in a
# folder named after the version and a hash of everything that shapes it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

wx_version=3.2.2
# The exact Debian source this script was proven with: apt is asked for this
# one, so a second suite that ships a newer wxWidgets changes nothing.
wx_debian_version=$wx_version+dfsg-2
host=x86_64-w64-mingw32
jobs=${MELODECK_JOBS:-$(nproc)}
cache=${MELODECK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/melodeck}

log() { echo "build-wxmsw: $*" >&2; }

# Debian strips the bundled image and XML libraries; SVG needs libpng. The
# rest is what the program never touches: other libraries (html, xml, xrc,
# aui, net, qa, ...), networking, printing, document/view and the large
# controls. Switched-off features still compile to empty objects, which the
# precompiled header makes cheap; switched-off libraries are not built at all.
flags=(
  --host=$host --with-msw --disable-shared --with-cxx=20 --enable-pch
  --without-libpng --without-libjpeg --without-libtiff --without-expat --without-liblzma
  --without-libcurl --without-opengl --with-zlib=sys --with-regex=builtin
  --disable-svg --disable-webview --disable-mediactrl --disable-aui --disable-propgrid
  --disable-ribbon --disable-richtext --disable-stc --disable-xrc
  --disable-html --disable-htmlhelp --disable-help --disable-mshtmlhelp
  --disable-sockets --disable-protocols --disable-url --disable-fs_inet --disable-webrequest
  --disable-ipc --disable-debugreport --disable-docview --disable-mdi --disable-mdidoc
  --disable-printarch --disable-postscript --disable-grid --disable-dataviewctrl
  --disable-calendar --disable-datepick --disable-timepick --disable-treelist
  --disable-sound --disable-joystick --disable-fswatcher --disable-secretstore
)
cc=$host-gcc-posix
cxx=$host-g++-posix

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev make xz-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update >&2
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}" >&2
fi

# The compiler and this recipe shape the libraries as much as the flags do.
recipe=$(
  printf '%s\n' "$wx_version" "${flags[@]}"
  "$cxx" --version | head -n1
  dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev
)
hash=$(printf '%s' "$recipe" | sha256sum | cut -c1-12)
prefix=$cache/wxmsw-$wx_version-$hash

if [ -x "$prefix/bin/wx-config" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# Another clone may be building the same libraries: wait for it instead of
# building them twice.
exec 9>"$prefix.lock"
if ! flock -n 9; then
  log "waiting for another build of $prefix"
  flock 9
fi
if [ -x "$prefix/bin/wx-config" ]; then
  echo "$prefix"
  exit 0
fi

has_deb_src() {
  grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}
if ! has_deb_src; then
  log "adding deb-src entries beside the deb ones"
  src_list=/etc/apt/sources.list.d/melodeck-deb-src
  if [ -f /etc/apt/sources.list ] && grep -qE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list | $sudo tee "$src_list.list" >/dev/null
  fi
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case $f in "$src_list".*) continue ;; esac
    grep -qE '^Types:[[:space:]]*deb[[:space:]]*$' "$f" || continue
    # Same URIs, suites and keys: only the kind of entry changes.
    sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f"
    echo
  done | $sudo tee "$src_list.sources" >/dev/null
  $sudo apt-get -o DPkg::Lock::Timeout=600 update >&2
fi

work=$(mktemp -d "$cache/.wxmsw-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
started=$(date +%s)

log "fetching Debian's wxwidgets3.2 $wx_debian_version source"
(cd "$work" && apt-get source "wxwidgets3.2=$wx_debian_version" >&2 2>"$work/source.log") || {
  cat "$work/source.log" >&2
  log "apt knows no wxwidgets3.2 source $wx_debian_version: is a deb-src entry for Debian 12 (bookworm) there?"
  exit 1
}
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "wxwidgets3.2-*" | head -n1)
[ -n "$src" ] || { log "apt-get source left no source folder"; exit 1; }
case $src in
  */wxwidgets3.2-$wx_version*) ;;
  *)
    log "apt-get source gave $(basename "$src"), not $wx_version"
    exit 1
    ;;
esac

log "configuring (flags hash $hash)"
mkdir "$work/build"
configure_start=$(date +%s)
(cd "$work/build" && nice -n 10 "$src/configure" --prefix="$prefix" CC="$cc" CXX="$cxx" \
  "${flags[@]}" >"$work/configure.log" 2>&1) || {
  tail -n 40 "$work/configure.log" >&2
  exit 1
}
log "configure took $(($(date +%s) - configure_start)) s"

log "building with $jobs jobs"
make_start=$(date +%s)
nice -n 10 make -C "$work/build" -j "$jobs" >"$work/make.log" 2>&1 || {
  tail -n 60 "$work/make.log" >&2
  exit 1
}
log "make took $(($(date +%s) - make_start)) s"
make -C "$work/build" install DESTDIR="$work/stage" >"$work/install.log" 2>&1 || {
  tail -n 40 "$work/install.log" >&2
  exit 1
}
mv "$work/stage$prefix" "$prefix"
log "done in $(($(date +%s) - started)) s: $(du -sh "$prefix" | cut -f1) in $prefix"
echo "$prefix"
