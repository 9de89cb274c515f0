#!/usr/bin/env bash
# Runs the benchmarks against build/, prints their table and keeps it in bench/RESULTS.md.
# Every figure is measured beside its floor, the least any program could do for the
# same thing on this machine, in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
export KVL_BIN=${KVL_BIN:-build/kvl} KVL_DATA=${KVL_DATA:-data}
export KVL_BENCH_BIN=${KVL_BENCH_BIN:-build/bench/save_bench}
export KVL_BENCH_CBIN=${KVL_BENCH_CBIN:-build/bench-c}
export KVL_BENCH_WORK=${KVL_BENCH_WORK:-build/bench-work}

for tool in tmux cc python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done
for file in "$KVL_BIN" "$KVL_BENCH_BIN"; do
  [ -x "$file" ] || { echo "bench: $file is missing: run make build" >&2; exit 1; }
done
mkdir -p "$KVL_BENCH_CBIN" "$KVL_BENCH_WORK"
for floor in echo_floor write_floor peak_rss screens_floor socket_floor; do
  cc -O2 -Wall -Wextra -o "$KVL_BENCH_CBIN/$floor" "bench/$floor.c"
done
notes=()
if ! command -v strace >/dev/null; then
  notes+=("- strace is not installed, so write calls were not counted (apt-get install strace).")
fi

table=$(mktemp)
export KVL_BENCH_MISSED=$(mktemp)
trap 'rm -f "$table" "$KVL_BENCH_MISSED"; rmdir "$KVL_BENCH_WORK" 2>/dev/null || true' EXIT
{
  echo "| measure | door | floor | door/floor | target |"
  echo "|---|---|---|---|---|"
  for part in idle echo screens door32 startup saves; do
    python3 "bench/$part.py"
  done
} | tee "$table"

{
  echo "# Benchmarks"
  echo
  commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
  git diff --quiet HEAD -- apps door game platform 2>/dev/null || commit+=" with local changes"
  echo "The last \`make bench\`: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit," \
    "$(nproc) CPUs, Linux $(uname -r)."
  echo
  cat "$table"
  echo
  echo "Floors: \`sleep\` for idle; bench/echo_floor.c, which only echoes what it reads, for" \
    "echo; bench/write_floor.c, one write of the same bytes, for screens; kvl ending at once" \
    "(no KVL.CFG) for start-up and memory; a call whose KVL.SCO holds only the caller for" \
    "the steps that load and save in a call; bench/save_bench.cpp's bare read and bare" \
    "locked, synced replace (on a blocking lock) for LoadScores, SaveScores and many nodes." \
    "CPU times come from /proc/PID/task/*/schedstat; peak sizes from bench/peak_rss.c."
  for note in "${notes[@]+"${notes[@]}"}"; do
    echo
    echo "$note"
  done
} > bench/RESULTS.md
