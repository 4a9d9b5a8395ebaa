// The treemap of a 10-million-entry scan's root with the desktop's budget:
// choosing the items, laying them out, and both together as a resize of the
// window after a new scan costs them, at 1920 x 1080 and 3840 x 2160.

#include <algorithm>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "treemap/hierarchy.h"
#include "treemap/layout.h"

namespace ostrel::treemap {
namespace {

using index::ID;
using index::Snapshot;

constexpr size_t entries = 10'000'000;

// Folders of a dozen entries on average, siblings scattered over the node
// array, file sizes from a log-normal spread; one entry in twenty lands in one
// of fifty crowded folders (caches, mail stores), which end up with some ten
// thousand files each.
const Snapshot& tree() {
  static const Snapshot snap = [] {
    std::mt19937_64 rng(42);
    std::lognormal_distribution<double> sizes(9.0, 2.8);
    Snapshot s = index::New("/data");
    s.Nodes.reserve(entries);
    std::vector<ID> dirs = {0};
    std::vector<ID> crowded;
    while (s.Nodes.size() < entries) {
      ID parent = dirs[rng() % dirs.size()];
      if (crowded.size() == 50 && rng() % 20 == 0) parent = crowded[rng() % crowded.size()];
      if (rng() % 12 == 0) {
        dirs.push_back(*s.Add(parent, "d", 0, 0, 0, index::FlagDir));
        if (crowded.size() < 50 && dirs.size() % 1000 == 0) crowded.push_back(dirs.back());
      } else {
        const uint64_t size = uint64_t(std::min(sizes(rng), 6e10));
        (void)s.Add(parent, "f", size, (size + 4095) / 4096 * 4096, 0, 0);
      }
    }
    s.Finalize();
    return s;
  }();
  return snap;
}

const std::vector<Branch>& forest() {
  static const std::vector<Branch> f = Hierarchy(tree(), {}, 0, false, desktopBudget);
  return f;
}

void BM_Hierarchy(benchmark::State& state) {
  const Snapshot& s = tree();
  size_t items = 0;
  for (auto _ : state) {
    std::vector<Branch> f = Hierarchy(s, {}, 0, false, desktopBudget);
    items = countBranches(f);
    benchmark::DoNotOptimize(f.data());
  }
  state.SetLabel(fmt::format("{} entries, {} items", s.Nodes.size(), items));
}

void BM_NestedLayout(benchmark::State& state) {
  const std::vector<Branch>& f = forest();
  const float w = float(state.range(0));
  const float h = float(state.range(1));
  size_t cells = 0;
  for (auto _ : state) {
    std::vector<Cell> c = NestedLayout(f, 0, 0, w, h);
    cells = c.size();
    benchmark::DoNotOptimize(c.data());
  }
  state.SetLabel(fmt::format("{} items, {} cells", countBranches(f), cells));
}

void BM_HierarchyAndLayout(benchmark::State& state) {
  const Snapshot& s = tree();
  const float w = float(state.range(0));
  const float h = float(state.range(1));
  size_t cells = 0;
  for (auto _ : state) {
    std::vector<Branch> f = Hierarchy(s, {}, 0, false, desktopBudget);
    std::vector<Cell> c = NestedLayout(f, 0, 0, w, h);
    cells = c.size();
    benchmark::DoNotOptimize(c.data());
  }
  state.SetLabel(fmt::format("{} entries, {} cells", s.Nodes.size(), cells));
}

BENCHMARK(BM_Hierarchy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedLayout)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HierarchyAndLayout)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel::treemap

BENCHMARK_MAIN();
