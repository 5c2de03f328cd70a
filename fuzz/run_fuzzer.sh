#!/usr/bin/env bash
# Runs one fuzz target for a bounded time over a working corpus seeded from the fixtures, then
# replays the regression inputs. Usage: run_fuzzer.sh BINARY CORPUS_DIR SECONDS SEED_DIR...
set -euo pipefail
bin=$1 corpus=$2 seconds=$3
shift 3
mkdir -p "$corpus"
seeds=()
for d in "$@"; do [[ -d "$d" ]] && seeds+=("$d"); done
# Known crashers stay fixed: every file under seeds/ is replayed first.
"$bin" -runs=0 "${seeds[@]}" 2>&1 | tail -n 30
"$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$corpus" "${seeds[@]}" 2>&1 | tail -n 25
