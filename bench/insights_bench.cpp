// The storage insights of a 10-million-entry snapshot: the analysis, both age
// profiles and the duplicate grouping by name and size of one opening.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <deque>
#include <memory>

#include <fmt/format.h>

#include "base/cpu.h"
#include "desktop/insights.h"

namespace ostrel::desktop {
namespace {

using index::FlagDir;
using index::ID;
using index::Snapshot;

constexpr size_t nodeCount = 10'000'000;
// Serves both as the newest possible file time and as the "now" handed to the analysis, so ages
// run from 0 to about 1,736 days (150,000,000 s) whatever the clock says.
constexpr uint32_t baseTime = 1'700'000'000;
const char* const exts[] = {"jpg", "txt", "log", "mp4", "cpp", "h", "pdf", "JPG", "zip", "iso", "exe", ""};

// Deterministic, so every run builds the same tree; the multiplication wraps modulo 2^64.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

// Folders of 20 files and 4 subfolders, breadth-first; names repeat, so that
// files of equal size form groups of likely duplicates.
std::shared_ptr<const Snapshot> makeSnapshot() {
  auto s = std::make_shared<Snapshot>(index::New("/bench"));
  s->Nodes.reserve(nodeCount);
  std::deque<ID> folders{0};
  std::string name;
  uint64_t k = 0;
  // The queue can't run dry: each folder taken off adds four more unless the node limit is
  // reached, which also ends this loop.
  while (s->Nodes.size() < nodeCount) {
    const ID dir = folders.front();
    folders.pop_front();
    for (int i = 0; i < 20 && s->Nodes.size() < nodeCount; ++i, ++k) {
      const uint64_t h = mix(k);
      // One file in eight or so gets 1 to 64 whole MiB, the others 100 to 500,099 bytes. A large
      // file's h is a multiple of 8, so h % 12 is 0, 4 or 8 and its extension is jpg, cpp or zip.
      const uint64_t size = h % 8 == 0 ? (h >> 8) % 64 * 1'048'576 + 1'048'576 : 100 + h % 500'000;
      const char* ext = exts[h % std::size(exts)];
      name = *ext ? fmt::format("IMG_{:04}.{}", (h >> 20) % 10000, ext) : fmt::format("README{}", i);
      (void)*s->Add(dir, name, size, (size + 4095) / 4096 * 4096, baseTime - uint32_t(h % 150'000'000),
                    h % 97 == 0 ? index::FlagCloud : 0);
    }
    for (int i = 0; i < 4 && s->Nodes.size() < nodeCount; ++i) {
      name = fmt::format("folder{}", i);
      folders.push_back(*s->Add(dir, name, 0, 0, 0, FlagDir));
    }
  }
  s->Finalize();
  return s;
}

void BM_ComputeInsights(benchmark::State& state) {
  // Static, so the runs with 1 and 8 processors share one tree, built outside the timed loop.
  static const auto snap = makeSnapshot();
  base::setProcessorsForTesting(int(state.range(0)));
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(baseTime));
  for (auto _ : state) {
    auto r = computeInsights({}, *snap, 0, false, now, 5);
    if (!r) state.SkipWithError(r.error().what());
    benchmark::DoNotOptimize(r->dupWaste);
    state.counters["dupGroups"] = double(r->dupGroups);
  }
  base::setProcessorsForTesting(0);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in KiB. It is the peak of the whole process, building the tree included,
  // and never falls, so a later run reports at least the earlier figure.
  state.counters["peak_MiB"] = double(ru.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_ComputeInsights)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ostrel::desktop

BENCHMARK_MAIN();
