#!/usr/bin/env bash
# Sets everything up, builds the program and runs it with the given arguments.
# Set-up and build output goes to standard error: standard output is the program's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh" run
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF >&2
cmake --build "$root/build/release" -j "$(nproc)" --target ostrel >&2
exec "$root/build/release/ostrel" "$@"
