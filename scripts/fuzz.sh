#!/usr/bin/env bash
# Runs every fuzzer of the fuzz preset from its seed corpus in fuzz/corpus/<name>
# and prints, per fuzzer, the runs, the coverage (edges and features) and the
# crashes. A crash, sanitizer report or hang fails the run; its input is kept in
# build/fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS]      SECONDS (60) shared out between the fuzzers
#   scripts/fuzz.sh --each SECONDS every fuzzer for SECONDS (long runs)
#   --merge                        afterwards, merge what a run found into
#                                  fuzz/corpus/<name> where it adds coverage
#   --runs N                       stop each fuzzer after N runs (or its time)
#   --only NAME[,NAME...]          only these fuzzers (e.g. connection_fuzzer)
set -euo pipefail
cd "$(dirname "$0")/.."
total=60
each=
merge=no
runs_cap=
only=
while [ $# -gt 0 ]; do
  case "$1" in
    --each) each=$2; shift 2 ;;
    --merge) merge=yes; shift ;;
    --runs) runs_cap=$2; shift 2 ;;
    --only) only=",$2,"; shift 2 ;;
    *) total=$1; shift ;;
  esac
done
shopt -s nullglob
bins=()
for bin in build/fuzz/fuzz/*_fuzzer; do
  if [ -z "$only" ] || [[ "$only" == *",$(basename "$bin"),"* ]]; then
    bins+=("$bin")
  fi
done
if [ ${#bins[@]} -eq 0 ]; then
  echo "no fuzzers built: scripts/build.sh fuzz" >&2
  exit 1
fi
if [ -z "$each" ]; then
  each=$(( total / ${#bins[@]} ))
  [ "$each" -ge 1 ] || each=1
fi
mkdir -p build/fuzz/artifacts build/fuzz/logs
# Recording where every block was allocated and freed is a fifth of the time
# of the allocating fuzzers and finds nothing by itself; a failing input is
# run once more with the stacks (below), so its report still names them.
fast_asan="malloc_context_size=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
failed=0
summary=()
for bin in "${bins[@]}"; do
  name=$(basename "$bin")
  work=build/fuzz/corpus-work/$name
  seeds=fuzz/corpus/$name
  mkdir -p "$work"
  log=build/fuzz/logs/$name.log
  echo "fuzzing $name for ${each}s"
  set +e
  ASAN_OPTIONS="$fast_asan" "$bin" -max_total_time="$each" ${runs_cap:+-runs=$runs_cap} -timeout=10 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$name-" "$work" $( [ -d "$seeds" ] && echo "$seeds" ) >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1)
  crashes=0
  if [ "$rc" -ne 0 ]; then
    crashes=1
    failed=1
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | sed 's/^/    /' || true
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    if [ -n "$artifact" ] && [ -f "$artifact" ]; then
      "$bin" "$artifact" >"$log.replay" 2>&1 || true
      echo "    replayed with allocation stacks: $log.replay"
    fi
  fi
  summary+=("$(printf '%-24s runs %10s  %-22s crashes %d' "$name" "${runs:-?}" "${cov:-cov: ?}" "$crashes")")
  if [ "$merge" = yes ] && [ "$rc" -eq 0 ]; then
    mkdir -p "$seeds"
    "$bin" -merge=1 "$seeds" "$work" >"build/fuzz/logs/$name-merge.log" 2>&1 || true
  fi
done
printf '%s\n' "${summary[@]}"
exit $failed
