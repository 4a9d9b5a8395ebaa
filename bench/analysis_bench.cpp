// Analysis passes over a 10-million-entry snapshot, at one worker and at eight.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <deque>
#include <memory>

#include <fmt/format.h>

#include "base/cpu.h"
#include "index/analysis/age.h"
#include "index/analysis/analyze.h"
#include "index/analysis/compare.h"
#include "index/analysis/summary.h"

namespace ostrel::index {
namespace {

constexpr size_t nodeCount = 10'000'000;
constexpr uint32_t baseTime = 1'700'000'000;
const char* const exts[] = {"jpg", "txt", "log", "mp4", "cpp", "h", "pdf", "JPG", "dll", "png", "gz", ""};

// Both shift steps and the odd multiplier are reversible in 64 bits, so different inputs give
// different results. A file's size, extension and time thus depend on k alone, which lets two
// separately built snapshots agree.
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

// Folders of 20 files and 4 subfolders, breadth-first. With changes, 1% of the
// files are grown, shrunk or left out.
std::shared_ptr<const Snapshot> makeSnapshot(bool changes) {
  auto s = std::make_shared<Snapshot>(New("/bench"));
  s->Nodes.reserve(nodeCount);
  // The queue can't run dry: each folder taken off adds four, unless the node limit is hit, and
  // that ends the outer loop too.
  std::deque<ID> folders{0};
  std::string name;
  uint64_t k = 0;
  while (s->Nodes.size() < nodeCount) {
    const ID dir = folders.front();
    folders.pop_front();
    for (int i = 0; i < 20 && s->Nodes.size() < nodeCount; ++i, ++k) {
      const uint64_t h = mix(k);
      uint64_t size = 100 + h % 5'000'000;
      // For example h = 307 doubles 407 bytes to 814, h = 107 halves 207 to 103, and h = 207 drops
      // the file.
      if (changes && h % 100 == 7) {
        // The continue still advances i and k, so the files after a dropped one keep the names and
        // hashes they have in the unchanged snapshot.
        if (h % 3 == 0) continue;
        size = h % 3 == 1 ? size * 2 : size / 2;
      }
      const char* ext = exts[h % std::size(exts)];
      name = *ext ? fmt::format("IMG_{:05}_{}.{}", k % 100000, i, ext) : fmt::format("README{}", i);
      (void)*s->Add(dir, name, size, (size + 4095) / 4096 * 4096, baseTime - uint32_t(h % 150'000'000), 0);
    }
    for (int i = 0; i < 4 && s->Nodes.size() < nodeCount; ++i) {
      name = fmt::format("folder{}", i);
      folders.push_back(*s->Add(dir, name, 0, 0, 0, FlagDir));
    }
  }
  s->Finalize();
  return s;
}

const std::shared_ptr<const Snapshot>& prevSnapshot() {
  static const auto s = makeSnapshot(false);
  return s;
}
const std::shared_ptr<const Snapshot>& curSnapshot() {
  static const auto s = makeSnapshot(true);
  return s;
}

// Linux gives ru_maxrss in KiB. It is the high-water mark of the whole process and never falls, so
// a figure includes the snapshots and passes that ran before it.
void peak(benchmark::State& state) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_MiB"] = double(ru.ru_maxrss) / 1024.0;
}

// Pins the worker count of a pass whose workers are processors / div (or - 1).
struct Workers {
  // Eight workers need 16 processors for a pass that halves the count, and 9 for one that leaves
  // one processor free.
  Workers(int workers, bool half) { base::setProcessorsForTesting(half ? 2 * workers : workers + 1); }
  ~Workers() { base::setProcessorsForTesting(0); }
};

void BM_Summarize(benchmark::State& state) {
  const Snapshot& s = *prevSnapshot();
  // Pinned only after the snapshot exists, so building it isn't held to this worker count.
  Workers w(int(state.range(0)), true);
  for (auto _ : state) {
    auto r = Summarize(s, {});
    if (!r) state.SkipWithError(r.error().what());
    benchmark::DoNotOptimize(r->data());
  }
  peak(state);
}

void BM_AnalyzeRoot25(benchmark::State& state) {
  const Snapshot& s = *prevSnapshot();
  Workers w(int(state.range(0)), true);
  for (auto _ : state) {
    auto r = Analyze(s, {}, 0, true, 25);
    if (!r) state.SkipWithError(r.error().what());
    benchmark::DoNotOptimize(r->TopFiles.data());
  }
  peak(state);
}

void BM_AgeProfileTwoMinimums(benchmark::State& state) {
  const Snapshot& s = *prevSnapshot();
  Workers w(int(state.range(0)), false);
  // A fixed clock equal to the newest possible file time: ages run from 0 to 149,999,999 seconds
  // whatever day the benchmark runs.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(baseTime));
  for (auto _ : state) {
    auto r = AgeProfiles(s, {}, 0, now, {0, 104857600});
    if (!r) state.SkipWithError(r.error().what());
    benchmark::DoNotOptimize(r->data());
  }
  peak(state);
}

void BM_LargestChanges1000(benchmark::State& state) {
  // Building both snapshots and the comparison stays outside the timed loop; only the query for
  // the largest changes is measured.
  auto c = NewComparison(prevSnapshot(), curSnapshot(), true);
  if (!c) {
    state.SkipWithError(c.error().what());
    return;
  }
  Workers w(int(state.range(0)), false);
  for (auto _ : state) {
    auto r = c->LargestChanges({}, c->Root(), 1000);
    if (!r) state.SkipWithError(r.error().what());
    benchmark::DoNotOptimize(r->Entries.data());
    state.counters["changes"] = double(r->Totals.Grown + r->Totals.Shrunk + r->Totals.Removed);
  }
  peak(state);
}

// Real time, because the default CPU time covers the main thread and would miss work done on other
// threads.
BENCHMARK(BM_Summarize)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzeRoot25)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AgeProfileTwoMinimums)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargestChanges1000)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ostrel::index

BENCHMARK_MAIN();
