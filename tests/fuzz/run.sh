#!/usr/bin/env bash
# Every fuzz target of a build: its seed corpus replayed input by input, then
# fuzzed for SECONDS. New inputs gather under BUILD/fuzz-runs/corpus, faults
# under BUILD/fuzz-runs/artifacts; the figures of the run go to
# BUILD/fuzz-runs/summary.txt. Usage: run.sh BUILD SECONDS
set -uo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
runs=$build/fuzz-runs
mkdir -p "$runs/artifacts"
summary=$runs/summary.txt
printf '%-14s %8s %12s %8s %10s %8s %s\n' target seeds executions seconds exec/s corpus result \
  >"$summary"

failed=()
for seeds in "$here"/corpus/*/; do
  name=$(basename "$seeds")
  bin=$build/tests/fuzz/fuzz_$name
  work=$runs/corpus/$name
  log=$runs/$name.log
  mkdir -p "$work"
  nseeds=$(find "$seeds" -type f | wc -l)
  result=ok
  # Each seed alone first, so a seed that fails is named by the run.
  if [ ! -x "$bin" ]; then
    result="not-built"
  elif ! find "$seeds" -type f -print0 | xargs -0 "$bin" >"$runs/$name.replay.log" 2>&1; then
    result="seed-failed"
  elif ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$runs/artifacts/$name-" "$work" "$seeds" >"$log" 2>&1; then
    result="FAULT"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" 2>/dev/null | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" 2>/dev/null | tail -1)
  corpus=$(find "$work" -type f | wc -l)
  printf '%-14s %8s %12s %8s %10s %8s %s\n' "$name" "$nseeds" "${execs:--}" "${secs:--}" \
    "${rate:--}" "$corpus" "$result" >>"$summary"
  if [ "$result" != ok ]; then
    failed+=("$name")
    echo "fuzz_$name: $result; see $log and $runs/$name.replay.log" >&2
    grep -E 'FAULT|ERROR|SUMMARY|Test unit written' "$runs/$name.replay.log" "$log" 2>/dev/null \
      | head -20 >&2
  fi
done

cat "$summary"
targets=$(($(wc -l <"$summary") - 1))
echo "fuzz: $((targets - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with faults: ${failed[*]}" \
    "(reproduce: $build/tests/fuzz/fuzz_<target> <input>)" >&2
  exit 1
fi
