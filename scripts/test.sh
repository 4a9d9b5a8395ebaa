#!/usr/bin/env bash
# Sets everything up, builds and runs every test: the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the concurrent tests
# (names containing "Parallel" or "Concurrent") under ThreadSanitizer, then
# the fuzzers. Set-up and build output goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run test

jobs=$(nproc)
# Without a symbolizer a sanitizer finding shows bare addresses.
symbolizer=/usr/lib/llvm-16/bin/llvm-symbolizer
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:external_symbolizer_path=$symbolizer
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:external_symbolizer_path=$symbolizer
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:external_symbolizer_path=$symbolizer
# Without a session Qt makes /tmp/runtime-$USER and leaves it; keep it in the build tree.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$PWD/build/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
fi

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=address,undefined >&2
cmake --build build/asan -j "$jobs" >&2
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 900 --output-junit "$PWD/build/asan/junit.xml"

# The window's tests are built too: its tasks race the window's end.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=thread \
  -DOSTREL_DESKTOP=ON -DOSTREL_BENCH=OFF >&2
cmake --build build/tsan -j "$jobs" >&2
ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 900 -R 'Parallel|Concurrent' \
  --output-junit "$PWD/build/tsan/junit.xml"

# The NTFS record decoder under libFuzzer (clang) for a minute; a finding fails the run.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
  -DCMAKE_CXX_COMPILER=clang++-16 -DOSTREL_FUZZ=ON -DOSTREL_SANITIZE=address,undefined \
  -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF -DOSTREL_DESKTOP=OFF >&2
cmake --build build/fuzz -j "$jobs" --target ntfs_fuzz snapshot_fuzz filter_fuzz mft_fuzz >&2
mkdir -p build/fuzz/corpus/ntfs build/fuzz/corpus/snapshot build/fuzz/corpus/filter build/fuzz/corpus/mft
build/fuzz/fuzz/ntfs_fuzz -max_total_time=60 -print_final_stats=1 -artifact_prefix=build/fuzz/ \
  build/fuzz/corpus/ntfs fuzz/corpus/ntfs

# Snapshot loading, both decoding passes, likewise.
build/fuzz/fuzz/snapshot_fuzz -max_total_time=60 -print_final_stats=1 -artifact_prefix=build/fuzz/snapshot- \
  build/fuzz/corpus/snapshot fuzz/corpus/snapshot

# The filter language: parsing, matching and a small search, likewise.
build/fuzz/fuzz/filter_fuzz -max_total_time=60 -print_final_stats=1 -artifact_prefix=build/fuzz/filter- \
  build/fuzz/corpus/filter fuzz/corpus/filter

# The treemap's hierarchy and layout over any tree, corrupt links included, in rectangles of any size.
cmake --build build/fuzz -j "$jobs" --target treemap_fuzz >&2
mkdir -p build/fuzz/corpus/treemap
build/fuzz/fuzz/treemap_fuzz -max_total_time=60 -print_final_stats=1 -artifact_prefix=build/fuzz/treemap- \
  build/fuzz/corpus/treemap fuzz/corpus/treemap

# The volume reader and the table read over a small volume in memory, likewise.
build/fuzz/fuzz/mft_fuzz -max_total_time=60 -print_final_stats=1 -artifact_prefix=build/fuzz/mft- \
  build/fuzz/corpus/mft fuzz/corpus/mft

# What was skipped and why, then the counts of both ctest stages.
python3 scripts/summary.py build/asan/junit.xml build/tsan/junit.xml
