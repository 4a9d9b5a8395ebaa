// Parsing one JSON object of many members, as a hostile history record or
// snapshot information block may hold.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "base/json.h"

namespace {

void BM_ParseWideObject(benchmark::State& state) {
  const int64_t members = state.range(0);
  std::string text = "{";
  for (int64_t i = 0; i < members; ++i) text += fmt::format("{}\"k{}\":0", i == 0 ? "" : ",", i);
  text += "}";
  for (auto _ : state) {
    auto doc = ostrel::base::parseJSON(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseWideObject)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
