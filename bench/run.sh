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
cc -O2 -Wall -Wextra -o "$KVL_BENCH_CBIN/league_floor" bench/league_floor.c -lsodium
cc -O2 -Wall -Wextra -o "$KVL_BENCH_CBIN/login_memory_floor" bench/login_memory_floor.c -lsodium \
  -pthread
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
  for part in idle echo screens door32 startup saves caller_modes sysop_keys; do
    python3 "bench/$part.py"
  done
  python3 bench/host.py  # kvlhost: builds its own floor, bench/host_floor.c
  python3 bench/host_memory.py  # kvlhost with 99 callers at the password at once
  python3 bench/ssh.py   # its SSH port: builds bench/ssh_floor.c
  python3 bench/league.py
  python3 bench/web.py   # kvlhost's web port against its telnet port
} | tee "$table"

{
  echo "# Benchmarks"
  echo
  commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
  git diff --quiet HEAD -- apps door game platform league 2>/dev/null || commit+=" with local changes"
  echo "The last \`make bench\`: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit," \
    "$(nproc) CPUs, Linux $(uname -r)."
  echo
  cat "$table"
  echo
  echo "Floors, each measured in the same run: \`sleep\` for idle; bench/echo_floor.c, which" \
    "only echoes what it reads, for echo; kvlhost's telnet port for its web port (the same" \
    "door and caller, without the WebSocket framing); bench/write_floor.c, one write of the" \
    "same bytes," \
    "for screens; bench/socket_floor.c, the same screen bytes in one send() after the same" \
    "key, for the DOOR32.SYS socket (one caller loop for both, doing the same work between" \
    "screens); bench/screens_floor.c, a small program that writes the" \
    "same opening screens at the same keys, for start-up; a call whose KVL.SCO holds only" \
    "the caller for the steps that load and save in a call; kvl ending at once (no KVL.CFG)" \
    "for memory; bench/save_bench.cpp's bare read, bare locked, synced replace (on a blocking" \
    "lock) and two bare synced replaces of the bulletins' bytes for LoadScores, SaveScores," \
    "WriteBulletinFiles and many nodes. Write calls are counted from the line with strace." \
    "CPU times come from /proc/PID/task/*/schedstat; peak sizes from bench/peak_rss.c." \
    "The caller's modes: utf8 beside cp437 on the same calls, the translation alone timed" \
    "by bench/codec_bench.cpp. The sysop's F10 on a line read at 240 bytes a second beside" \
    "the same F10 on a line read at once." \
    "kvlhost: \`sleep\` for idle; bench/host_floor.c (the same prompts and Argon2id check," \
    "then kvl exec'd on the socket) for the password's Enter to the credits, with a socket" \
    "caller that answers as the clients do and with inetutils-telnet and netkit's telnet in tmux;" \
    "bench/accept_floor.c (accept, fork, the first line) for 90 callers connecting at once;" \
    "bench/login_memory_floor.c (a process per connection reading the name and the password," \
    "the same Argon2id check two at a time) for the memory of 99 callers at the password." \
    "kvlhost's SSH port: the telnet port, with inetutils-telnet, for key to next screen;" \
    "bench/ssh_floor.c (the same key exchange and Argon2id check, then kvl exec'd on a" \
    "socket pair whose bytes it copies) for connect to credits." \
    "kvlleague: bench/league_floor.c, the same files read, the same byte counts written" \
    "through synced replaces under the same locks, and one signature made or checked."
  echo
  if [ -s "$KVL_BENCH_MISSED" ]; then
    echo "Missed targets:"
    sed 's/^/- /' "$KVL_BENCH_MISSED"
  else
    echo "Every target was met."
  fi
  for note in "${notes[@]+"${notes[@]}"}"; do
    echo
    echo "$note"
  done
} > bench/RESULTS.md

if [ -s "$KVL_BENCH_MISSED" ]; then
  echo "bench: missed targets:" >&2
  sed 's/^/  /' "$KVL_BENCH_MISSED" >&2
  exit 1
fi
