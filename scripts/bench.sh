#!/usr/bin/env bash
# Builds the benchmarks optimised and runs them (all, or those matching $1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh" run bench
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF -DOSTREL_DESKTOP=OFF >&2
cmake --build "$root/build/bench" -j "$(nproc)" >&2
for b in "$root"/build/bench/bench/*_bench; do
  "$b" ${1:+--benchmark_filter="$1"}
done
