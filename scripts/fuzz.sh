#!/usr/bin/env bash
# Runs every fuzzer of the fuzz preset for the given seconds, starting from the
# seed corpus in fuzz/corpus/<name>. A crash or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shopt -s nullglob
for bin in build/fuzz/fuzz/*_fuzzer; do
  name=$(basename "$bin")
  work=build/fuzz/corpus-work/$name
  mkdir -p "$work"
  seeds=fuzz/corpus/$name
  echo "fuzzing $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -print_final_stats=1 "$work" $( [ -d "$seeds" ] && echo "$seeds" )
done
