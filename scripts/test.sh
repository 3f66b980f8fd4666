#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   the normal build, AddressSanitizer + UBSan, ThreadSanitizer, and the frame fuzzer.
# MELODECK_TEST_PRESETS="default asan" limits the presets; MELODECK_FUZZ_SECONDS sets the fuzz time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

presets=${MELODECK_TEST_PRESETS:-"default asan tsan fuzz"}
fuzz_seconds=${MELODECK_FUZZ_SECONDS:-60}
jobs=${MELODECK_JOBS:-$(nproc)}

for preset in $presets; do
  echo "=== $preset ==="
  scripts/build.sh "$preset"
  if [ "$preset" = fuzz ]; then
    scripts/fuzz.sh "$fuzz_seconds"
  else
    ctest --preset "$preset" -j "$jobs"
  fi
done
echo "=== all tests passed ==="
