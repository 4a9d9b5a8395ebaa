#!/usr/bin/env bash
# Sets everything up, builds and runs every test: the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the concurrent tests
# (names containing "Parallel" or "Concurrent") under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=address,undefined
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 900

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=thread \
  -DOSTREL_DESKTOP=OFF -DOSTREL_BENCH=OFF
cmake --build build/tsan -j "$jobs"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 900 -R 'Parallel|Concurrent'

# The NTFS record decoder under libFuzzer (clang) for a minute; a finding fails the run.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
  -DCMAKE_CXX_COMPILER=clang++-16 -DOSTREL_FUZZ=ON -DOSTREL_SANITIZE=address,undefined \
  -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF -DOSTREL_DESKTOP=OFF
cmake --build build/fuzz -j "$jobs" --target ntfs_fuzz snapshot_fuzz mft_fuzz
mkdir -p build/fuzz/corpus/ntfs build/fuzz/corpus/snapshot build/fuzz/corpus/mft
build/fuzz/fuzz/ntfs_fuzz -max_total_time=60 -print_final_stats=1 -artifact_prefix=build/fuzz/ \
  build/fuzz/corpus/ntfs fuzz/corpus/ntfs

# Snapshot loading, both decoding passes, likewise.
build/fuzz/fuzz/snapshot_fuzz -max_total_time=60 -print_final_stats=1 -artifact_prefix=build/fuzz/snapshot- \
  build/fuzz/corpus/snapshot fuzz/corpus/snapshot

# The volume reader and the table read over a small volume in memory, likewise.
build/fuzz/fuzz/mft_fuzz -max_total_time=60 -print_final_stats=1 -artifact_prefix=build/fuzz/mft- \
  build/fuzz/corpus/mft fuzz/corpus/mft
