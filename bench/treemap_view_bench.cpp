// The treemap pane on the root of a 10-million-entry scan (the desktop's
// budget of 6,000 items), at 1920 x 1080 and 3840 x 2160: a cold picture (the
// model's job with its hierarchy, dominant extensions and type ranks, then the
// layout, the styles and the painting), a warm repaint from the cached
// picture, and a resize to the new picture. The first picture after a scan
// also waits for the whole scan's type summary, which numbers each file's
// extension for the dominant extensions. Targets at 1920 x 1080: first
// picture under 200 ms, warm under 8 ms, resize under 50 ms. Beside them, the
// steps alone and the floor: one pass over the node array in order.

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <thread>

#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/cpu.h"
#include "base/parallel.h"
#include "desktop/dominant.h"
#include "index/analysis/numbered.h"
#include "index/analysis/summary.h"
#include "desktop/ui/app.h"
#include "desktop/ui/theme.h"
#include "desktop/ui/treemapview.h"
#include "desktop/ui/view.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using index::Snapshot;

constexpr size_t entries = 10'000'000;
const char* const exts[] = {".jpg", ".JPG", ".png", ".pdf", ".docx", ".txt", ".mp4", ".zip", ".js", ".log",
                            ".mkv", ".iso", ".dll", ".so",  ".h",    ".cpp", ".json", "",    ".dat", ".bin"};

// Folders of a dozen entries on average, siblings scattered over the node
// array, log-normal file sizes; one entry in twenty lands in one of fifty
// crowded folders.
std::shared_ptr<const Snapshot> bigScan() {
  static const std::shared_ptr<const Snapshot> snap = [] {
    std::mt19937_64 rng(42);
    std::lognormal_distribution<double> sizes(9.0, 2.8);
    auto s = std::make_shared<Snapshot>(index::New("/data"));
    s->Nodes.reserve(entries);
    s->Names.reserve(entries * 8);
    std::vector<ID> dirs = {0};
    std::vector<ID> crowded;
    while (s->Nodes.size() < entries) {
      ID parent = dirs[rng() % dirs.size()];
      if (crowded.size() == 50 && rng() % 20 == 0) parent = crowded[rng() % crowded.size()];
      if (rng() % 12 == 0) {
        dirs.push_back(*s->Add(parent, fmt::format("dir{}", dirs.size()), 0, 0, 0, index::FlagDir));
        if (crowded.size() < 50 && dirs.size() % 1000 == 0) crowded.push_back(dirs.back());
      } else {
        const uint64_t size = uint64_t(std::min(sizes(rng), 6e10));
        (void)s->Add(parent, fmt::format("f{}", rng() % 1000) + exts[rng() % std::size(exts)], size,
                     (size + 4095) / 4096 * 4096, 1'600'000'000, 0);
      }
    }
    s->Finalize();
    return std::shared_ptr<const Snapshot>(std::move(s));
  }();
  return snap;
}

struct pane {
  std::unique_ptr<App> app = std::make_unique<App>();
  treemapWidget map{*app, nullptr};
  frame f;
  QImage target;

  explicit pane(QSize size) {
    app->session.baseSnap = app->session.snap = bigScan();
    f.t = appTheme(app->settings, f.pal);
    map.resize(size);
    target = QImage(size, QImage::Format_RGB32);
  }
  // Frames until the model's job has landed and the cells are styled.
  void settle() {
    map.frame(f);
    while (app->tm.busy) {
      app->drain();
      std::this_thread::yield();
    }
    map.frame(f);
  }
  void paint() {
    QPainter p(&target);
    map.paint(p);
  }
};

void label(benchmark::State& state, const pane& p) {
  state.SetLabel(fmt::format("{} entries, {} cells", p.app->session.snap->Nodes.size(), p.app->tm.cells.size()));
}

void BM_TreemapCold(benchmark::State& state) {
  pane p(QSize(int(state.range(0)), int(state.range(1))));
  for (auto _ : state) {
    p.app->tm.reset();
    p.settle();
    p.paint();
  }
  label(state, p);
}

// The first picture after a scan is shown: the whole scan's type summary is
// computed afresh too.
void BM_TreemapFirst(benchmark::State& state) {
  pane p(QSize(int(state.range(0)), int(state.range(1))));
  for (auto _ : state) {
    p.app->clearTypeSummaries();
    p.app->tm.reset();
    p.settle();
    p.paint();
  }
  label(state, p);
}

void BM_TreemapWarm(benchmark::State& state) {
  pane p(QSize(int(state.range(0)), int(state.range(1))));
  p.settle();
  p.paint();
  for (auto _ : state) {
    p.map.frame(p.f);
    p.paint();
  }
  label(state, p);
}

// Each resize relays out and restyles the cells and paints the picture afresh.
void BM_TreemapResize(benchmark::State& state) {
  const QSize size(int(state.range(0)), int(state.range(1)));
  pane p(size);
  p.settle();
  p.paint();
  bool narrow = false;
  for (auto _ : state) {
    narrow = !narrow;
    p.map.resize(size - QSize(narrow ? 40 : 0, narrow ? 20 : 0));
    p.map.frame(p.f);
    p.paint();
  }
  label(state, p);
}

// The dominant extensions of the root's hierarchy alone, with the given number
// of workers, walked with the lists interleaved (1) or node by node (0).
void BM_DominantExtensions(benchmark::State& state) {
  const Snapshot& s = *bigScan();
  const std::vector<treemap::Branch> forest = treemap::Hierarchy(s, {}, 0, false, treemap::desktopBudget);
  base::setProcessorsForTesting(int(2 * state.range(0) + 1));
  size_t tiles = 0;
  for (auto _ : state) {
    const dominantMap d = dominantExtensions({}, s, forest, false, state.range(1) == 0);
    tiles = d.size();
  }
  base::setProcessorsForTesting(0);
  state.SetLabel(fmt::format("{} tiles", tiles));
}

// The steps of the cold picture alone: the hierarchy, and the whole scan's
// type summary.
void BM_TreemapHierarchy(benchmark::State& state) {
  const Snapshot& s = *bigScan();
  size_t branches = 0;
  for (auto _ : state) branches = treemap::Hierarchy(s, {}, 0, false, treemap::desktopBudget).size();
  state.SetLabel(fmt::format("{} top branches", branches));
}

void BM_WholeTypeSummary(benchmark::State& state) {
  const Snapshot& s = *bigScan();
  size_t types = 0;
  for (auto _ : state) types = index::Summarize(s, {})->size();
  state.SetLabel(fmt::format("{} types", types));
}

// The floor: one pass over the node array in order on the same workers as
// the summary, adding each file's bytes by its parent.
void BM_NodeArrayFloor(benchmark::State& state) {
  const Snapshot& s = *bigScan();
  const size_t parts = std::max(size_t(base::processors()) / 2, size_t(1));
  std::vector<uint64_t> sums(parts * 8);
  for (auto _ : state) {
    base::forkJoinRanges(s.Nodes.size(), parts, [&](size_t i, size_t from, size_t to) {
      uint64_t t = 0;
      for (size_t k = from; k < to; ++k) {
        const index::Node& n = s.Nodes[k];
        if (!n.IsDir()) t += n.Size ^ n.Parent;
      }
      sums[i * 8] = t;
    });
    benchmark::DoNotOptimize(sums.data());
  }
}

// The summary that also numbers each file's extension, and the dominant
// extensions read in array order with those numbers.
void BM_NumberedTypeSummary(benchmark::State& state) {
  const Snapshot& s = *bigScan();
  bool follows = false;
  for (auto _ : state) follows = index::SummarizeNumbered(s, {})->ListsFollowParents;
  state.SetLabel(follows ? "lists follow parents" : "lists do not follow parents");
}

void BM_DominantNumbered(benchmark::State& state) {
  const Snapshot& s = *bigScan();
  const std::vector<treemap::Branch> forest = treemap::Hierarchy(s, {}, 0, false, treemap::desktopBudget);
  const index::NumberedTypes numbered = *index::SummarizeNumbered(s, {});
  size_t tiles = 0;
  for (auto _ : state) tiles = dominantExtensions({}, s, forest, false, false, &numbered).size();
  state.SetLabel(fmt::format("{} tiles", tiles));
}

BENCHMARK(BM_NumberedTypeSummary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DominantNumbered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreemapHierarchy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeTypeSummary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NodeArrayFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DominantExtensions)->ArgsProduct({{1, 7}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreemapCold)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreemapFirst)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreemapWarm)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TreemapResize)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ostrel::desktop

int main(int argc, char** argv) {
  // Fonts and painting need a GUI application; no screen is needed.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string config = (std::filesystem::temp_directory_path() / "ostrel-bench-treemap").string();
  std::filesystem::create_directories(config);
  ::setenv("OSTREL_CONFIG_DIR", config.c_str(), 1);
  QApplication qt(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(config);
  return 0;
}
