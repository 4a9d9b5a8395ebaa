#!/usr/bin/env bash
# Sets everything up, builds the program and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target ostrel
exec "$root/build/release/ostrel" "$@"
