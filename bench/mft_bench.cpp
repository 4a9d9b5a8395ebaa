// Reads the master file table of an NTFS image holding 500,000 files,
// mounted through ntfs-3g, beside a walk of the same mount and dd of the
// same table bytes, buffered and with O_DIRECT, and a buffered pread of them
// in this process, and that pread beside the read in pairs. Every figure is for the same
// table, so records per second compare them directly. Each one runs cold
// (the image's pages dropped from the page cache before every run) and warm.
//
// The image is made once and kept in /var/tmp/ostrel-bench (or
// $OSTREL_BENCH_DIR); filling it through ntfs-3g takes a few minutes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/ntfs/image.h"
#include "base/cpu.h"
#include "ntfs/os.h"
#include "ntfs/volume.h"
#include "scan/mft.h"
#include "scan/scan.h"

namespace {

namespace fs = std::filesystem;
using ostrel::ntfs::testing::FuseMount;

constexpr int topFolders = 50;
constexpr int subFolders = 10;
constexpr int filesPerFolder = 1000;  // 50 × 10 × 1,000 = 500,000 files
constexpr uint64_t totalFiles = uint64_t(topFolders) * subFolders * filesPerFolder;

fs::path benchDir() {
  const char* d = std::getenv("OSTREL_BENCH_DIR");
  return d != nullptr ? fs::path(d) : fs::path("/var/tmp/ostrel-bench");
}

// Sizes come from ftruncate, so files are sparse and the image stays small;
// the table holds what a scan needs either way.
std::string fillImage(const fs::path& mnt) {
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  {
    std::vector<std::jthread> pool;
    for (int w = 0; w < 8; ++w) {
      pool.emplace_back([&] {
        for (int top; (top = next.fetch_add(1)) < topFolders && !failed;) {
          for (int sub = 0; sub < subFolders; ++sub) {
            const fs::path dir = mnt / fmt::format("top{:02}", top) / fmt::format("sub{}", sub);
            std::error_code ec;
            fs::create_directories(dir, ec);
            for (int f = 0; f < filesPerFolder; ++f) {
              const uint64_t i = (uint64_t(top) * subFolders + sub) * filesPerFolder + f;
              const std::string p = (dir / fmt::format("file{:06}{}", i, i % 3 == 0 ? ".txt" : ".dat")).string();
              const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
              if (fd < 0 || ::ftruncate(fd, off_t((i * 7919) % 65536)) != 0) failed = true;
              if (fd >= 0) ::close(fd);
            }
          }
          std::fprintf(stderr, ".");
        }
      });
    }
  }
  std::fprintf(stderr, "\n");
  return failed ? "creating files through ntfs-3g failed" : "";
}

// The cached image, made when missing; "" when ready, else why not.
std::string prepareImage(const fs::path& image) {
  const fs::path done = image.string() + ".done";
  if (fs::exists(done) && fs::exists(image)) return "";
  fs::create_directories(image.parent_path());
  std::fprintf(stderr, "making %s: %llu files (once)\n", image.c_str(), (unsigned long long)totalFiles);
  fs::remove(done);
  if (std::string why = ostrel::ntfs::testing::makeNtfs(image, uint64_t(8) << 30); !why.empty()) return why;
  const fs::path mnt = image.parent_path() / "mft-fill";
  FuseMount m(image, mnt);
  if (!m.mounted()) return "FUSE mount unavailable: " + m.why();
  if (std::string why = fillImage(mnt); !why.empty()) return why;
  if (!m.unmount()) return "ntfs-3g did not unmount cleanly";
  std::ofstream(done.string()) << totalFiles << "\n";
  return "";
}

fs::path imagePath;
fs::path mountPoint;
uint64_t tableRecords = 0;

// The byte ranges of the image that the table read reads: its pieces, joined
// where they touch.
std::vector<std::pair<int64_t, int64_t>> tableExtents() {
  std::vector<std::pair<int64_t, int64_t>> out;
  auto v = ostrel::ntfs::openVolume(imagePath.string());
  if (!v) return out;
  auto runs = v->mftRuns();
  if (!runs) return out;
  auto pieces = v->mftPieces(*runs);
  if (!pieces) return out;
  for (const auto& p : *pieces) {
    if (!out.empty() && out.back().first + out.back().second == p.physical) {
      out.back().second += p.length;
    } else {
      out.emplace_back(p.physical, p.length);
    }
  }
  return out;
}

void report(benchmark::State& state, uint64_t bytes) {
  state.counters["records_per_second"] =
      benchmark::Counter(double(tableRecords), benchmark::Counter::kIsIterationInvariantRate);
  if (bytes > 0) {
    state.counters["MB_per_second"] =
        benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  }
}

// Drops the image's pages from the page cache outside the timing. Only the
// image's own pages, so that other work on the machine keeps its cache; the
// image is never written while the benchmarks run, so none are dirty.
bool dropCaches() {
  const int fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
  ::close(fd);
  return ok;
}

enum Cache { Cold, Warm };

// Runs one timed pass of work per iteration, cold or warm. A warm pass is
// preceded once by an untimed one, so that what it reads is in memory.
template <typename Work>
void measure(benchmark::State& state, Cache cache, Work&& work) {
  if (cache == Warm && !work()) return;
  for (auto _ : state) {
    if (cache == Cold) {
      state.PauseTiming();
      const bool dropped = dropCaches();
      state.ResumeTiming();
      if (!dropped) {
        state.SkipWithError("the image's pages cannot be dropped from the page cache");
        return;
      }
    }
    if (!work()) return;
  }
}

// The table read as a scan runs it, or with readers that bypass the page cache.
void BM_MFTRead(benchmark::State& state, Cache cache, bool direct) {
  uint64_t nodes = 0;
  measure(state, cache, [&] {
    ostrel::base::Result<ostrel::index::Snapshot> s = ostrel::base::fail("not read");
    if (direct) {
      auto v = ostrel::ntfs::openVolume(mountPoint.string());
      if (!v) {
        state.SkipWithError(v.error().message().c_str());
        return false;
      }
      ostrel::scan::MFTSettings settings;
      settings.openReader = [](const ostrel::ntfs::VolumeReader& vr)
          -> ostrel::base::Result<std::shared_ptr<ostrel::ntfs::VolumeFile>> {
        auto h = ostrel::ntfs::openDevice(vr.device, ostrel::ntfs::Access::Direct);
        if (!h) return ostrel::base::fail(std::move(h.error()));
        return std::shared_ptr<ostrel::ntfs::VolumeFile>(std::move(*h));
      };
      ostrel::scan::Progress p;
      s = ostrel::scan::readMFT(ostrel::base::Cancel{}, mountPoint.string(), p, *v, settings);
    } else {
      ostrel::scan::Options o;
      o.AllowFallback = false;
      s = ostrel::scan::Run(ostrel::base::Cancel{}, mountPoint.string(), nullptr, o);
    }
    if (!s || s->Engine != ostrel::scan::EngineMFT) {
      state.SkipWithError(s ? "the table was not read" : s.error().message().c_str());
      return false;
    }
    nodes = s->Nodes.size();
    return true;
  });
  state.counters["nodes"] = double(nodes);
  report(state, 0);
}

void BM_Walk(benchmark::State& state, Cache cache) {
  uint64_t nodes = 0;
  measure(state, cache, [&] {
    ostrel::scan::Options o;
    o.ForceWalk = true;
    auto s = ostrel::scan::Run(ostrel::base::Cancel{}, mountPoint.string(), nullptr, o);
    if (!s) {
      state.SkipWithError(s.error().message().c_str());
      return false;
    }
    nodes = s->Nodes.size();
    return true;
  });
  state.counters["nodes"] = double(nodes);
  report(state, 0);
}

// dd in reads of 2 MiB, one run per extent of the table.
void BM_Dd(benchmark::State& state, Cache cache, bool direct) {
  const auto extents = tableExtents();
  if (extents.empty()) {
    state.SkipWithError("the table's pieces could not be found");
    return;
  }
  uint64_t bytes = 0;
  for (const auto& e : extents) bytes += uint64_t(e.second);
  measure(state, cache, [&] {
    for (const auto& [offset, length] : extents) {
      const std::string cmd = fmt::format(
          "dd if='{}' of=/dev/null bs=2M iflag={}skip_bytes,count_bytes skip={} count={} status=none",
          imagePath.string(), direct ? "direct," : "", offset, length);
      if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("dd failed");
        return false;
      }
    }
    return true;
  });
  state.counters["extents"] = double(extents.size());
  report(state, bytes);
}

// The floor without dd's process starts: the extents read in this process
// with buffered pread, 2 MiB at a time, one after the other.
bool preadTable(const std::vector<std::pair<int64_t, int64_t>>& extents, std::vector<char>& buf) {
  const int fd = ::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (const auto& [offset, length] : extents) {
    for (int64_t done = 0; ok && done < length;) {
      const auto want = size_t(std::min<int64_t>(int64_t(buf.size()), length - done));
      const ssize_t n = ::pread(fd, buf.data(), want, off_t(offset + done));
      ok = n > 0;
      done += n;
    }
  }
  ::close(fd);
  return ok;
}

uint64_t tableBytes(const std::vector<std::pair<int64_t, int64_t>>& extents) {
  uint64_t bytes = 0;
  for (const auto& e : extents) bytes += uint64_t(e.second);
  return bytes;
}

void BM_Pread(benchmark::State& state, Cache cache) {
  const auto extents = tableExtents();
  if (extents.empty()) {
    state.SkipWithError("the table's pieces could not be found");
    return;
  }
  std::vector<char> buf(size_t(2) << 20);
  measure(state, cache, [&] {
    if (preadTable(extents, buf)) return true;
    state.SkipWithError("pread failed");
    return false;
  });
  state.counters["extents"] = double(extents.size());
  report(state, tableBytes(extents));
}

// The table read as a scan runs it and the pread floor, cold, in pairs run
// back to back (the first of a pair taking turns), so that a disk shared with
// other work slows both alike. The counters are the medians of the pairs.
void BM_ReadBesidePread(benchmark::State& state) {
  const auto extents = tableExtents();
  if (extents.empty()) {
    state.SkipWithError("the table's pieces could not be found");
    return;
  }
  std::vector<char> buf(size_t(2) << 20);
  const int pairs = int(state.range(0));
  std::vector<double> ours, floor, ratio;
  auto timed = [&](auto&& work) -> double {
    if (!dropCaches()) return -1;
    const auto t0 = std::chrono::steady_clock::now();
    if (!work()) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  // The snapshot a scan returns is the caller's, freed when it is done with
  // it: here after the timing, as the floor's buffer is made before it.
  std::optional<ostrel::base::Result<ostrel::index::Snapshot>> result;
  auto scan = [&result] {
    ostrel::scan::Options o;
    o.AllowFallback = false;
    result = ostrel::scan::Run(ostrel::base::Cancel{}, mountPoint.string(), nullptr, o);
    return *result && (*result)->Engine == ostrel::scan::EngineMFT;
  };
  for (auto _ : state) {
    for (int k = 0; k < pairs; ++k) {
      const auto pass = [&] { return preadTable(extents, buf); };
      double a, b;
      if (k % 2 == 0) {
        a = timed(scan);
        result.reset();
        b = timed(pass);
      } else {
        b = timed(pass);
        a = timed(scan);
        result.reset();
      }
      if (a < 0 || b < 0) {
        state.SkipWithError("a pass failed, or the image's pages cannot be dropped from the page cache");
        return;
      }
      ours.push_back(a);
      floor.push_back(b);
      ratio.push_back(a / b);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  state.counters["read_ms"] = median(ours);
  state.counters["pread_ms"] = median(floor);
  state.counters["ratio"] = median(ratio);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  imagePath = benchDir() / "mft-500k.img";
  if (std::string why = prepareImage(imagePath); !why.empty()) {
    std::fprintf(stderr, "mft_bench skipped: %s\n", why.c_str());
    return 0;
  }
  {
    auto v = ostrel::ntfs::openVolume(imagePath.string());
    if (!v) {
      std::fprintf(stderr, "mft_bench: %s\n", v.error().message().c_str());
      return 1;
    }
    tableRecords = uint64_t(v->length / v->record);
  }
  mountPoint = benchDir() / "mft-mnt";
  FuseMount mount(imagePath, mountPoint);
  if (!mount.mounted()) {
    std::fprintf(stderr, "mft_bench skipped: FUSE mount unavailable: %s\n", mount.why().c_str());
    return 0;
  }
  std::fprintf(stderr, "%llu files, %llu table records, %d processors\n", (unsigned long long)totalFiles,
               (unsigned long long)tableRecords, ostrel::base::processors());

  auto add = [](const std::string& name, int repetitions, auto&& fn) {
    benchmark::RegisterBenchmark(name.c_str(), fn)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
  };
  for (Cache cache : {Cold, Warm}) {
    const std::string suffix = cache == Cold ? "/cold" : "/warm";
    add("MFT/read" + suffix, 5, [cache](benchmark::State& s) { BM_MFTRead(s, cache, false); });
    add("MFT/read_direct_readers" + suffix, 5, [cache](benchmark::State& s) { BM_MFTRead(s, cache, true); });
    add("MFT/dd_buffered" + suffix, 5, [cache](benchmark::State& s) { BM_Dd(s, cache, false); });
    add("MFT/pread_buffered" + suffix, 5, [cache](benchmark::State& s) { BM_Pread(s, cache); });
    add("MFT/dd_direct" + suffix, 5, [cache](benchmark::State& s) { BM_Dd(s, cache, true); });
    add("MFT/walk_of_the_mount" + suffix, 2, [cache](benchmark::State& s) { BM_Walk(s, cache); });
  }
  // OSTREL_BENCH_PAIRS sets how many pairs (9 by default).
  const char* pairs = std::getenv("OSTREL_BENCH_PAIRS");
  benchmark::RegisterBenchmark("MFT/read_beside_pread/cold", BM_ReadBesidePread)
      ->Arg(pairs != nullptr && std::atoi(pairs) > 0 ? std::atoi(pairs) : 9)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  mount.unmount();
  return 0;
}
