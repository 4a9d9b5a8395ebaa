// The folder tree on a scan of 10 million entries: the first rows prepared
// for a new scan, a folder of a million children sorted by name and by size
// (a header click), and an expand-everything from the root up to the row
// budget. Each should stay under 100 ms.

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "desktop/ui/app.h"
#include "desktop/ui/tree.h"
#include "index/sort/sort.h"

namespace ostrel::desktop {
namespace {

using index::FlagDir;
using index::ID;
using index::Snapshot;

const char* const words[] = {"report", "Budget", "notes", "Final", "draft", "invoice", "Meeting", "summary",
                             "project", "backup", "Photo", "scan", "letter", "contract", "Plan", "data"};
const char* const exts[] = {".jpg", ".JPG", ".png", ".pdf", ".docx", ".txt", ".mp4", ".zip", ".js", ".log"};

std::string fileName(std::mt19937_64& rng) {
  const uint64_t r = rng() % 10;
  if (r < 3) return fmt::format("IMG_{:04}{}", rng() % 10000, rng() % 3 ? ".JPG" : ".HEIC");
  if (r < 5) {
    std::string h;
    for (int i = 0; i < 24; ++i) h.push_back("0123456789abcdef"[rng() % 16]);
    return h;
  }
  std::string n = words[rng() % std::size(words)];
  if (rng() % 2) n += fmt::format(" ({})", 1 + rng() % 9);
  return n + exts[rng() % std::size(exts)];
}

struct scanShape {
  ID huge = 0;  // the folder of a million children
};

// About 10 million entries: 100 top folders of 100 folders of 900 files, and
// a folder of 1,000,000 files three levels down, as a drive's cache folder is.
std::shared_ptr<const Snapshot> bigScan(scanShape& shape) {
  std::mt19937_64 rng(42);
  std::lognormal_distribution<double> sizes(9.0, 2.8);
  auto s = std::make_shared<Snapshot>(index::New("/data"));
  s->Nodes.reserve(10'020'000);
  s->Names.reserve(10'020'000 * 16);
  auto file = [&](ID parent) {
    const auto size = uint64_t(std::min(sizes(rng), 6e10));
    (void)s->Add(parent, fileName(rng), size, (size + 4095) / 4096 * 4096, 1'500'000'000 + int64_t(rng() % 1000000),
                 0);
  };
  for (int i = 0; i < 20; ++i) file(0);
  for (int d = 0; d < 100; ++d) {
    const ID top = *s->Add(0, fmt::format("d{:02}", d), 0, 0, 0, FlagDir);
    for (int e = 0; e < 100; ++e) {
      const ID mid = *s->Add(top, fmt::format("{}{}", words[rng() % std::size(words)], e), 0, 0, 0, FlagDir);
      for (int f = 0; f < 900; ++f) file(mid);
    }
  }
  const ID deep = *s->Add(0, "cache", 0, 0, 0, FlagDir);
  const ID a = *s->Add(deep, "thumbnails", 0, 0, 0, FlagDir);
  shape.huge = *s->Add(a, "large", 0, 0, 0, FlagDir);
  for (int f = 0; f < 1'000'000; ++f) (void)s->Add(shape.huge, fileName(rng), 1 + rng() % 5000, 4096, 0, 0);
  s->Finalize();
  return s;
}

struct fixture {
  std::string config;
  std::unique_ptr<App> app;
  std::shared_ptr<const Snapshot> snap;
  scanShape shape;

  fixture() {
    char tmpl[] = "/tmp/ostrel-tree-bench-XXXXXX";
    config = ::mkdtemp(tmpl);
    ::setenv("OSTREL_CONFIG_DIR", config.c_str(), 1);
    snap = bigScan(shape);
    app = std::make_unique<App>();
    app->session.snap = app->session.baseSnap = snap;
    app->tree.reset();
    app->tree.rebuild();
  }
  ~fixture() {
    app.reset();
    std::filesystem::remove_all(config);
  }
};

fixture& scan() {
  static fixture f;
  return f;
}

void BM_PrepareInitialTree(benchmark::State& state) {
  const Snapshot& s = *scan().snap;
  const index::Sort order{"Size", true, false};
  size_t rows = 0;
  for (auto _ : state) {
    auto t = prepareInitialTree(s, order);
    rows = t->rows.size();
    benchmark::DoNotOptimize(t.get());
  }
  state.SetLabel(fmt::format("{} entries, {} rows", s.Nodes.size(), rows));
}

// A scan of a folder that itself holds the million files.
void BM_PrepareInitialTreeFlat(benchmark::State& state) {
  static const std::shared_ptr<const Snapshot> flat = [] {
    std::mt19937_64 rng(7);
    auto s = std::make_shared<Snapshot>(index::New("/data/cache"));
    for (int f = 0; f < 1'000'000; ++f) (void)s->Add(0, fileName(rng), 1 + rng() % 5000, 4096, 0, 0);
    s->Finalize();
    return s;
  }();
  const index::Sort order{"Size", true, false};
  for (auto _ : state) {
    auto t = prepareInitialTree(*flat, order);
    benchmark::DoNotOptimize(t.get());
  }
  state.SetLabel(fmt::format("root of {} children", flat->Nodes.size() - 1));
}

// The children of the million-entry folder in a new order, as a header click
// asks for them: collected from the child list and sorted.
void BM_SortChildren(benchmark::State& state) {
  fixture& f = scan();
  treeModel& t = f.app->tree;
  const sortOrder before = t.sort;
  t.sort = state.range(0) == 0 ? sortOrder{"Name", false} : sortOrder{"Size", true};
  size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    t.kids.clear();
    state.ResumeTiming();
    n = t.children(f.shape.huge).size();
  }
  state.SetLabel(fmt::format("{} children by \"{}\"", n, t.sort.Column));
  t.sort = before;
  t.kids.clear();
}

// Shift+Right on the root: folders opened breadth first until the budget is
// spent, every opened folder sorted, the rows listed.
void BM_ExpandSubtree(benchmark::State& state) {
  fixture& f = scan();
  treeModel& t = f.app->tree;
  for (auto _ : state) {
    state.PauseTiming();
    t.reset();
    t.rebuild();
    state.ResumeTiming();
    t.expandSubtree(0);
  }
  state.SetLabel(fmt::format("{} rows, {} folders open", t.rows.size(), t.open.size()));
}

BENCHMARK(BM_PrepareInitialTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrepareInitialTreeFlat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SortChildren)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExpandSubtree)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ostrel::desktop

BENCHMARK_MAIN();
