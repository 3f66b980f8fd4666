#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   the normal build, the Debian package made from it (package: built, checked,
#   installed, run and purged by scripts/package.sh and scripts/package-test.sh),
#   AddressSanitizer + UBSan, ThreadSanitizer, the fuzzers (one minute in all),
#   and the Windows build of the core under Wine (windows, scripts/wine-test.sh).
# MELODECK_TEST_PRESETS="default asan" limits the presets; MELODECK_FUZZ_SECONDS sets the fuzz time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

presets=${MELODECK_TEST_PRESETS:-"default package asan tsan fuzz windows"}
fuzz_seconds=${MELODECK_FUZZ_SECONDS:-60}
jobs=${MELODECK_JOBS:-$(nproc)}

for preset in $presets; do
  echo "=== $preset ==="
  if [ "$preset" = windows ]; then
    MELODECK_JOBS=$jobs scripts/wine-test.sh
    continue
  fi
  if [ "$preset" = package ]; then
    MELODECK_JOBS=$jobs scripts/package.sh
    scripts/package-test.sh
    continue
  fi
  scripts/build.sh "$preset"
  if [ "$preset" = fuzz ]; then
    scripts/fuzz.sh "$fuzz_seconds"
  else
    ctest --preset "$preset" -j "$jobs"
  fi
done
echo "=== all tests passed ==="
