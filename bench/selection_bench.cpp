// The selection's facts and the safety test that run for the menu state of
// every frame: 1,000,000 selected rows of a 10,000,000-entry snapshot.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "desktop/mutable.h"
#include "desktop/selection.h"
#include "index/snapshot.h"

namespace {

using ostrel::index::ID;
using ostrel::index::Snapshot;

// A scan's layout: folders listed one after another, each folder's entries
// together, about 20 to a folder and one in ten of them a folder.
const Snapshot& bigSnapshot() {
  static const Snapshot s = [] {
    constexpr size_t kEntries = 10'000'000;
    Snapshot snap = ostrel::index::New("/data");
    snap.Nodes.reserve(kEntries);
    std::mt19937 rng(1);
    std::vector<ID> queue{0};
    std::string name;
    for (size_t next = 0; snap.Nodes.size() < kEntries; ++next) {
      const ID parent = queue[next % queue.size()];
      const size_t count = 10 + rng() % 21;
      for (size_t i = 0; i < count && snap.Nodes.size() < kEntries; ++i) {
        const bool dir = rng() % 10 == 0;
        name = (dir ? "dir" : "file") + std::to_string(snap.Nodes.size());
        const uint64_t size = dir ? 0 : rng() % 1'000'000;
        const ID id = *snap.Add(parent, name, size, size, 0, dir ? ostrel::index::FlagDir : 0);
        if (dir) queue.push_back(id);
      }
    }
    snap.Finalize();
    return snap;
  }();
  return s;
}

// Every tenth entry in ID order: folders and files from all over the tree.
const std::vector<ID>& selected() {
  static const std::vector<ID> ids = [] {
    std::vector<ID> out;
    for (ID id = 1; id < bigSnapshot().Nodes.size(); id += 10) out.push_back(id);
    return out;
  }();
  return ids;
}

void BM_SelectionFacts(benchmark::State& state) {
  const Snapshot& s = bigSnapshot();
  const auto& ids = selected();
  for (auto _ : state) {
    auto t = ostrel::desktop::totalsOf(s, ids, false);
    benchmark::DoNotOptimize(t);
  }
  state.counters["ids"] = double(ids.size());
}
BENCHMARK(BM_SelectionFacts)->Unit(benchmark::kMillisecond);

void BM_MutableSelection(benchmark::State& state) {
  const Snapshot& s = bigSnapshot();
  const auto& ids = selected();
  for (auto _ : state) {
    bool ok = ostrel::desktop::mutableSelection(s, ids);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_MutableSelection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
