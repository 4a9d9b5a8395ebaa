// Hard-link marking after a walk: a tree of one million files at depth 6, of
// which the given share have a second name in another folder. Reports the
// identity sort and the marking (which compares the names' paths) apart.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "index/hardlinks.h"

namespace {

using ostrel::index::ID;
using ostrel::index::Identity;

struct Linked {
  ostrel::index::Snapshot s;
  std::vector<Identity> ids;
};

// Folders six deep, 16 files each; every `every`-th file is linked from the
// mirror folder of a second tree.
Linked makeTree(size_t files, size_t every) {
  Linked t{ostrel::index::New("/bench/root"), {}};
  auto add = [&](ID parent, const std::string& name, bool dir) {
    return *t.s.Add(parent, name, dir ? 0 : 4096, dir ? 0 : 4096, 0, dir ? ostrel::index::FlagDir : 0);
  };
  const ID left = add(0, "left", true), right = add(0, "right", true);
  size_t made = 0;
  for (size_t folder = 0; made < files; ++folder) {
    ID a = left, b = right;
    for (size_t level = 0, v = folder; level < 5; ++level, v /= 8) {
      const std::string name = "folder-" + std::to_string(v % 8) + "-" + std::to_string(level);
      a = add(a, name, true);
      b = add(b, name, true);
    }
    for (size_t k = 0; k < 16 && made < files; ++k, ++made) {
      const std::string name = "file-" + std::to_string(made) + ".dat";
      t.ids.push_back({made + 1, add(a, name, false)});
      if (made % every == 0) t.ids.push_back({made + 1, add(b, name, false)});
    }
  }
  return t;
}

void BM_SortIdentities(benchmark::State& state) {
  const Linked t = makeTree(1'000'000, size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ostrel::index::sortIdentities(t.ids).data());
  state.SetItemsProcessed(int64_t(state.iterations() * t.ids.size()));
}

void BM_MarkHardLinks(benchmark::State& state) {
  Linked t = makeTree(1'000'000, size_t(state.range(0)));
  const std::vector<Identity> sorted = ostrel::index::sortIdentities(t.ids);
  uint64_t marked = 0;
  for (auto _ : state) marked = ostrel::index::markHardLinks(t.s, sorted);
  state.counters["aliases"] = double(marked);
  state.SetItemsProcessed(int64_t(state.iterations() * sorted.size()));
}

// Every file linked, every tenth, none.
BENCHMARK(BM_SortIdentities)->Arg(1)->Arg(10)->Arg(1'000'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkHardLinks)->Arg(1)->Arg(10)->Arg(1'000'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
