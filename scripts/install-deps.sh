#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Melodeck needs.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk3.2-dev fonts-liberation2
  libfluidsynth-dev timgm6mb-soundfont
  librtmidi-dev libasound2-dev libserialport-dev
  jackd2 libjack-jackd2-dev
  pulseaudio pulseaudio-utils libpulse-dev libsystemd-dev
  pipewire wireplumber pipewire-pulse libpipewire-0.3-dev dbus-daemon
  xvfb xauth
  g++-mingw-w64-x86-64-posix wine64 python3 python3-mido sox
  scdoc dpkg-dev lintian desktop-file-utils appstream man-db xdotool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
