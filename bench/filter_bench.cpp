// Filtered copies of a 10-million-node snapshot.

#include <benchmark/benchmark.h>

#include <deque>

#include <fmt/format.h>

#include "index/filter.h"
#include "index/analysis/summarize.h"

namespace ostrel::index {
namespace {

constexpr size_t nodeCount = 10'000'000;

// Folders of 20 files and 4 subfolders, filled breadth-first: about 80% files.
const Snapshot& bigSnapshot() {
  // Built once, by whichever benchmark runs first, and before its timed loop starts.
  static const Snapshot s = [] {
    Snapshot s = New("/bench");
    s.Nodes.reserve(nodeCount);
    std::deque<ID> folders{0};
    std::string name;
    while (s.Nodes.size() < nodeCount) {
      const ID dir = folders.front();
      folders.pop_front();
      for (int i = 0; i < 20 && s.Nodes.size() < nodeCount; ++i) {
        // Seven of a folder's 20 files are jpg (i = 0, 3, ... 18) and 13 are txt.
        name = fmt::format("file{}.{}", i, i % 3 == 0 ? "jpg" : "txt");
        (void)*s.Add(dir, name, 1000 + i, 4096, 0, 0);
      }
      for (int i = 0; i < 4 && s.Nodes.size() < nodeCount; ++i) {
        name = fmt::format("dir{}", i);
        folders.push_back(*s.Add(dir, name, 0, 0, 0, FlagDir));
      }
    }
    s.Finalize();
    return s;
  }();
  return s;
}

// Shared body of the two benchmarks below, which differ only in hideEmpty, so the gap between
// their figures is the cost of that option.
void filterHalf(benchmark::State& state, bool hideEmpty) {
  const Snapshot& s = bigSnapshot();
  // Passes even IDs. The test is a single bit check, so the time measured is that of the filter
  // and not of the predicate.
  NodeTest keep = [](ID id) { return (id & 1) == 0; };
  for (auto _ : state) {
    auto r = Filtered(s, {}, keep, {}, hideEmpty);
    if (!r) state.SkipWithError(r.error().what());
    benchmark::DoNotOptimize(r->Stats);
  }
  state.counters["nodes"] = double(s.Nodes.size());
}

void BM_FilterKeepHalfFiles(benchmark::State& state) { filterHalf(state, false); }
void BM_FilterKeepHalfFilesHideEmpty(benchmark::State& state) { filterHalf(state, true); }
// A single run over 10 million nodes is long, so the minimum of 3 seconds makes the figure an
// average over more iterations.
BENCHMARK(BM_FilterKeepHalfFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_FilterKeepHalfFilesHideEmpty)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The one pass alone, on a copy made outside the timing.
void BM_FilterTreeOnly(benchmark::State& state) {
  const Snapshot& s = bigSnapshot();
  NodeTest keep = [](ID id) { return (id & 1) == 0; };
  for (auto _ : state) {
    state.PauseTiming();
    // filterTree changes the snapshot it is given, so each iteration needs a fresh copy; the
    // shared one must stay whole for the other benchmarks.
    Snapshot c = s.Clone();
    FilterStats stats;
    state.ResumeTiming();
    Status st = filterTree(c, {}, 0, keep, {}, false, {}, stats);
    if (!st) state.SkipWithError(st.error().what());
    benchmark::DoNotOptimize(stats);
  }
}
BENCHMARK(BM_FilterTreeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The copy alone, for comparison.
void BM_CloneOnly(benchmark::State& state) {
  const Snapshot& s = bigSnapshot();
  for (auto _ : state) {
    // The copy is destroyed at the end of each iteration, so the figure covers freeing it as well
    // as making it.
    Snapshot c = s.Clone();
    benchmark::DoNotOptimize(c.Nodes.data());
  }
}
BENCHMARK(BM_CloneOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Read-only pass from the root, node 0, so it can use the shared snapshot directly without a copy.
void BM_SummarizeRoot(benchmark::State& state) {
  const Snapshot& s = bigSnapshot();
  for (auto _ : state) {
    auto r = SummarizeScope(s, {}, 0, false);
    if (!r) state.SkipWithError(r.error().what());
    benchmark::DoNotOptimize(r->data());
  }
}
BENCHMARK(BM_SummarizeRoot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ostrel::index

BENCHMARK_MAIN();
