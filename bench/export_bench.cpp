// CSV export of a large scan to /dev/null: rows per second.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "index/builder.h"
#include "index/export.h"

using namespace ostrel;
using namespace ostrel::index;

namespace {

// A tree shaped like a real disk: folders of 10 files and 3 subfolders,
// names of 10 to 20 bytes, up to 'nodes' nodes.
Snapshot makeTree(size_t nodes) {
  Builder b = *NewBuilder("C:\\");
  std::vector<ID> queue{0};
  size_t head = 0;
  uint32_t counter = 0;
  while (b.Len() < nodes) {
    ID dir = queue[head++];
    for (int i = 0; i < 10 && b.Len() < nodes; ++i) {
      ++counter;
      (void)*b.Add(dir, fmt::format("file-{:07}.dat", counter), counter % 100000, 4096, 1700000000 + counter, 0);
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

void BM_ExportCSV(benchmark::State& state) {
  static Snapshot s = makeTree(size_t(state.range(0)));
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  Output out = [fd](std::string_view b) -> Status {
    if (::write(fd, b.data(), b.size()) < 0) return std::unexpected(Error::os(errno));
    return {};
  };
  for (auto _ : state) {
    Status st = Export(s, {}, out);
    if (!st) state.SkipWithError(st.error().what());
  }
  ::close(fd);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.Nodes.size()));
}
BENCHMARK(BM_ExportCSV)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
