// Saves and loads a snapshot just under the file format's 128 MiB limit
// (about two million nodes), and compresses the same uncompressed stream with
// gzip -1 and pigz -1 for comparison. Rates are of uncompressed bytes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/cpu.h"
#include "base/readfile.h"
#include "index/gzmembers.h"
#include "index/snapshotfile.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::index;

// At 64 bytes a node this makes 133,760,000 bytes, against the limit of 134,217,728. That leaves
// about 457,000 bytes, so a longer name or a few thousand more nodes would pass it.
constexpr size_t nodeCount = 2'090'000;  // 64 bytes each with its 12-byte name

// Holds the inputs the benchmarks share: the snapshot in memory, its saved file, and the
// decompressed stream as a plain file. The constructor makes them in that order, since the stream
// is obtained by reading the saved file back.
struct Fixture {
  fs::path dir;
  Snapshot snap;
  std::string saved;  // a file written by Save
  std::string raw;    // its uncompressed stream
  uint64_t streamBytes = 0;

  Fixture() {
    // The process ID keeps two runs at the same time from using one folder.
    dir = fs::temp_directory_path() / fmt::format("ostrel-snapfile-bench-{}", ::getpid());
    fs::create_directories(dir);
    snap = New("/bench");
    // Shaped like a walk: folders of 15 files, each folder under one of the recent folders.
    std::vector<ID> dirs{0};
    ID current = 0;
    char name[13] = "f0000000.dat";
    // State of a xorshift generator. It must not be zero, because the shifts and xors would then
    // yield zero for ever.
    uint64_t x = 88172645463325252ull;
    for (size_t i = 1; i < nodeCount; ++i) {
      // Writes i as seven digits from the right and stops at index 1, which keeps the leading "f".
      // For i = 42 the name is f0000042.dat, so names stay 12 bytes long and unique.
      for (size_t v = i, k = 7; k >= 1; --k, v /= 10) name[k] = char('0' + v % 10);
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      const bool dir = i % 16 == 0;
      // With k = i / 16 there are k folders in the list when folder k is added. Up to k = 8 the
      // remainder is 0 and the newest folder is the parent, which forms a chain; at k = 9 it is 1,
      // the second newest. The min keeps the index inside the list while it is short.
      const ID parent = dir ? dirs[dirs.size() - 1 - (i / 16) % std::min<size_t>(dirs.size(), 8)] : current;
      // The low 20 bits are shifted left by 0 to 7 places, which spreads sizes from 0 up to
      // 134,217,600 bytes.
      const uint64_t size = dir ? 0 : (x & 0xFFFFF) << ((x >> 20) % 8);
      const uint64_t allocated = (size + 4095) / 4096 * 4096;
      const int64_t modified = 1'600'000'000 + int64_t((x >> 32) % 100'000'000);
      const ID id = *snap.Add(parent, std::string_view(name, 12), size, allocated, modified, dir ? FlagDir : 0);
      if (dir) {
        dirs.push_back(id);
        current = id;
      }
    }
    snap.Finalize();
    snap.Engine = "Directory scan";
    saved = (dir / "bench.ostrel").string();
    if (!snap.Save({}, saved)) std::abort();
    auto bytes = ostrel::base::readFileBytes(saved);
    auto reader = GzipReader::Open(bytes->bytes());
    std::string stream;
    std::string buf(1 << 20, '\0');
    for (;;) {
      // Reads up to 1 MiB at a time and appends just the count returned; the loop ends when Read
      // gives no value.
      auto n = (*reader)->Read(buf);
      if (!n) break;
      stream.append(buf.data(), *n);
    }
    streamBytes = stream.size();
    raw = (dir / "bench.raw").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a tool opens it.
    std::ofstream(raw, std::ios::binary).write(stream.data(), std::streamsize(stream.size()));
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void report(benchmark::State& state, const Fixture& f) {
  // The uncompressed size is used for saving, loading and the external tools alike, which makes
  // their rates comparable although their compressed outputs differ.
  state.SetBytesProcessed(int64_t(f.streamBytes) * int64_t(state.iterations()));
  state.counters["stream_MB"] = double(f.streamBytes) / 1e6;
  state.counters["file_MB"] = double(fs::file_size(f.saved)) / 1e6;
  state.counters["nodes"] = double(f.snap.Nodes.size());
  state.counters["processors"] = ostrel::base::processors();
}

void BM_Save(benchmark::State& state) {
  Fixture& f = fixture();
  // A separate output name, because f.saved is the input of the loading benchmarks and must stay
  // intact.
  const std::string path = (f.dir / "out.ostrel").string();
  for (auto _ : state) {
    if (!f.snap.Save({}, path)) state.SkipWithError("save failed");
  }
  report(state, f);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_Load(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Reading the file is timed here; BM_DecodeInMemoryOnly reads it before its loop instead.
    auto s = LoadSnapshot({}, f.saved);
    if (!s) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(s->Nodes.data());
  }
  report(state, f);
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The parts of the two without the disk: the member writer alone (at most 4
// tasks), and decoding from bytes already in memory.
void BM_CompressStreamOnly(benchmark::State& state) {
  Fixture& f = fixture();
  auto raw = ostrel::base::readFileBytes(f.raw);
  size_t out = 0;
  for (auto _ : state) {
    // A new writer for each iteration, with a sink that counts the bytes and discards them, so no
    // disk writes enter the timing.
    ParallelGzip gz([&](std::span<const char> b) {
      out += b.size();
      return ostrel::base::Status{};
    });
    gz.Write(raw->bytes());
    // Close belongs in the timed part: its result tells whether the whole compression succeeded.
    if (!gz.Close()) state.SkipWithError("compression failed");
  }
  benchmark::DoNotOptimize(out);
  report(state, f);
}
BENCHMARK(BM_CompressStreamOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_DecodeInMemoryOnly(benchmark::State& state) {
  Fixture& f = fixture();
  auto file = ostrel::base::readFileBytes(f.saved);
  for (auto _ : state) {
    auto s = loadSnapshotBytes({}, file->bytes());
    if (!s) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(s->Nodes.data());
  }
  report(state, f);
}
BENCHMARK(BM_DecodeInMemoryOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The same stream through the tools, read from the page cache, written nowhere.
void runTool(benchmark::State& state, const char* tool) {
  Fixture& f = fixture();
  const std::string cmd = fmt::format("{} -1 -c '{}' > /dev/null", tool, f.raw);
  // Looks the tool up through the shell first, so a machine without it reports a skipped benchmark
  // and not a failed run.
  if (std::system(fmt::format("command -v {} > /dev/null", tool).c_str()) != 0) {
    state.SkipWithError("tool not installed");
    return;
  }
  for (auto _ : state) {
    // The shell that system starts is part of the measured time, small beside compressing some 134
    // MB.
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tool failed");
  }
  report(state, f);
}

void BM_GzipMinus1(benchmark::State& state) { runTool(state, "gzip"); }
BENCHMARK(BM_GzipMinus1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PigzMinus1(benchmark::State& state) { runTool(state, "pigz"); }
BENCHMARK(BM_PigzMinus1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
