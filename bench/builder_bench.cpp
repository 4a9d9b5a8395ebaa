// Builds a 10-million-node snapshot through the chunked builder, as the
// directory walk does, and reports nodes per second and peak memory per node.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "index/builder.h"

namespace {

size_t statusKB(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(std::string(key).size()));
  }
  return 0;
}

void resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

void BM_BuildTenMillion(benchmark::State& state) {
  const size_t count = size_t(state.range(0));
  // Names of 12 bytes on average: "f" + 7 digits + ".dat" is 12.
  double peakPerNode = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    const size_t base = statusKB("VmRSS:");
    state.ResumeTiming();
    auto b = ostrel::index::NewBuilder("/bench");
    // Shaped like a walk: folders of 15 files, each folder under one of the
    // recent folders.
    std::vector<ostrel::index::ID> dirs{0};
    ostrel::index::ID current = 0;
    char name[13] = "f0000000.dat";
    for (size_t i = 1; i < count; ++i) {
      for (size_t v = i, k = 7; k >= 1; --k, v /= 10) name[k] = char('0' + v % 10);
      const bool dir = i % 16 == 0;
      ostrel::index::ID parent = dir ? dirs[dirs.size() - 1 - (i / 16) % std::min<size_t>(dirs.size(), 8)] : current;
      auto id = b->Add(parent, std::string_view(name, 12), i, i, 1'700'000'000, dir ? ostrel::index::FlagDir : 0);
      if (dir) {
        dirs.push_back(*id);
        current = *id;
      }
    }
    ostrel::index::Snapshot s = b->Build();
    s.Finalize();
    benchmark::DoNotOptimize(s.Nodes.data());
    state.PauseTiming();
    peakPerNode = double(statusKB("VmHWM:") - base) * 1024.0 / double(count);
    state.counters["name_bytes_per_node"] = double(s.Names.size()) / double(count);
    state.ResumeTiming();
  }
  state.counters["nodes_per_second"] = benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_bytes_per_node"] = peakPerNode;
}
BENCHMARK(BM_BuildTenMillion)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
