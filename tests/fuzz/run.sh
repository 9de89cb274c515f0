#!/usr/bin/env bash
# Every fuzz target of a build: its seed corpus replayed input by input, then
# fuzzed for SECONDS. New inputs gather under BUILD/fuzz-runs/corpus, faults
# under BUILD/fuzz-runs/artifacts; the figures of the run go to
# BUILD/fuzz-runs/summary.txt. The targets run side by side, JOBS at a time,
# each named as it ends. Usage: run.sh BUILD SECONDS [JOBS]
set -uo pipefail
build=$1
seconds=$2
jobs=${3:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
runs=$build/fuzz-runs
mkdir -p "$runs/artifacts"
summary=$runs/summary.txt
printf '%-14s %8s %12s %8s %10s %8s %s\n' target seeds executions seconds exec/s corpus result \
  >"$summary"

# One target: its summary row in $runs/$name.row, its faults on stderr.
run_target() {
  local seeds=$1 name bin work log nseeds result execs secs rate corpus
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
    "${rate:--}" "$corpus" "$result" >"$runs/$name.row"
  echo "fuzz_$name: $result (${execs:--} executions)"
  if [ "$result" != ok ]; then
    echo "fuzz_$name: $result; see $log and $runs/$name.replay.log" >&2
    grep -E 'FAULT|ERROR|SUMMARY|Test unit written' "$runs/$name.replay.log" "$log" 2>/dev/null \
      | head -20 >&2
  fi
}

names=()
for seeds in "$here"/corpus/*/; do
  names+=("$(basename "$seeds")")
  rm -f "$runs/${names[-1]}.row"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_target "$seeds" &
done
wait

failed=()
for name in "${names[@]}"; do
  if [ -f "$runs/$name.row" ]; then
    cat "$runs/$name.row" >>"$summary"
  else
    printf '%-14s %8s %12s %8s %10s %8s %s\n' "$name" - - - - - "no-result" >>"$summary"
  fi
  grep -q ' ok$' "$runs/$name.row" 2>/dev/null || failed+=("$name")
done

cat "$summary"
targets=${#names[@]}
echo "fuzz: $((targets - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets with faults: ${failed[*]}" \
    "(reproduce: $build/tests/fuzz/fuzz_<target> <input>)" >&2
  exit 1
fi
