// The HTML storage report of a large scan: the whole computation and the page,
// with both privacy options on.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "desktop/format.h"
#include "desktop/report.h"
#include "index/builder.h"

using namespace ostrel;
using namespace ostrel::index;

namespace {

// Folders of 10 files and 3 subfolders, a mix of kinds of file, up to 'nodes' nodes.
Snapshot makeTree(size_t nodes) {
  static constexpr const char* exts[] = {".jpg", ".log", ".zip", ".pdf", ".cpp", ".mp4", ".dat", ".iso"};
  Builder b = *NewBuilder("/home/bench/data");
  std::vector<ID> queue{0};
  // Folders are taken by index and stay in the vector, which gives breadth-first order starting at
  // the root, ID 0.
  size_t head = 0;
  uint32_t counter = 0;
  while (b.Len() < nodes) {
    ID dir = queue[head++];
    for (int i = 0; i < 10 && b.Len() < nodes; ++i) {
      // Files and folders share the counter, so no number repeats. The first file has counter 1:
      // file-0000001.log, 37 bytes, time 1500000020.
      ++counter;
      (void)*b.Add(dir, fmt::format("file-{:07}{}", counter, exts[counter % 8]), counter % 100000 * 37, 4096,
                   1500000000 + counter * 20, 0);
    }
    for (int i = 0; i < 3 && b.Len() < nodes; ++i) {
      ++counter;
      queue.push_back(*b.Add(dir, fmt::format("Folder {}", counter), 0, 0, 1600000000, FlagDir));
    }
  }
  Snapshot s = b.Build();
  s.Finalize();
  return s;
}

void BM_Report(benchmark::State& state) {
  // Built on the first call only, so a second Arg would still measure the first one's tree.
  static Snapshot s = makeTree(size_t(state.range(0)));
  desktop::reportOptions o;
  o.size = desktop::binaryBytes;
  // A constant string keeps date formatting out of the timing and the page independent of the time
  // zone.
  o.date = [](std::chrono::system_clock::time_point) { return std::string("2026-01-01 12:00"); };
  o.privacy = desktop::newReportPrivacy(s.Root, true, true, {"bench"});
  o.now = std::chrono::system_clock::now();
  size_t bytes = 0;
  for (auto _ : state) {
    // The page is discarded, so no disk time is counted; bytes is assigned, not summed, and holds
    // the length of the last piece received.
    Status st = desktop::writeReport({}, [&](std::string_view b) -> Status {
      bytes = b.size();
      return {};
    }, s, o);
    if (!st) state.SkipWithError(st.error().what());
  }
  state.counters["page_bytes"] = double(bytes);
  // Items are nodes, so the rate reads as nodes per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.Nodes.size()));
}
BENCHMARK(BM_Report)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
