#!/usr/bin/env bash
# Runs the benchmarks against build/ and prints their table.
set -euo pipefail
cd "$(dirname "$0")/.."
export KVL_BIN=${KVL_BIN:-build/kvl} KVL_DATA=${KVL_DATA:-data}
echo "| measure | door | floor | target |"
echo "|---|---|---|---|"
python3 bench/idle.py
