// Sorting 10 million entries of a realistic tree: SortContext (the radix
// paths) beside std::sort and std::stable_sort with Compare on the same data.
// The radix benchmarks take the processor count as their argument.

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/cpu.h"
#include "index/sort/sort.h"

namespace ostrel::index {
namespace {

constexpr size_t entries = 10'000'000;

const char* const words[] = {"report", "Budget", "notes", "Final", "draft", "invoice", "Meeting", "summary",
                             "project", "backup", "Photo", "scan", "letter", "contract", "Plan", "data",
                             "export", "Test", "config", "readme", "Screenshot", "Untitled", "copy", "New"};
const char* const exts[] = {".jpg", ".JPG", ".png", ".pdf", ".docx", ".xlsx", ".txt", ".mp4", ".mp3", ".zip",
                            ".js", ".py", ".cpp", ".h", ".json", ".dll", ".log", ".html", ".css", ".md"};
const char* const common[] = {"index.js", "package.json", "README.md", "LICENSE", "__init__.py", "main.cpp",
                              "CMakeLists.txt", "Makefile", ".gitignore", "desktop.ini", "Thumbs.db",
                              "index.d.ts", "setup.py", "style.css", "favicon.ico"};
// Literals are split where a letter after an escape is itself a hexadecimal digit, as in \x9c
// followed by "b"; joined, the escape would swallow the letter.
const char* const accented[] = {"R\xc3\xa9sum\xc3\xa9", "\xc3\x9c" "bersicht", "Pr\xc3\xa4sentation",
                                "\xe5\x86\x99\xe7\x9c\x9f", "\xd0\x9e\xd1\x82\xd1\x87\xd0\xb5\xd1\x82",
                                "Fa\xc3\xa7" "ade", "\xc3\x89t\xc3\xa9"};

// r picks a band of a percentage scale, so the width of a band is its share: 20% IMG names, 17%
// from the common list, 8% of 38 hexadecimal digits, and the last 33% built from words. The bands
// give a sort both long shared prefixes, as in part-00001.parquet, and many exact duplicates.
std::string fileName(std::mt19937_64& rng) {
  const uint64_t r = rng() % 100;
  if (r < 20) return fmt::format("IMG_{:04}{}", rng() % 10000, rng() % 3 ? ".JPG" : ".HEIC");
  if (r < 28) return fmt::format("DSC{:05}.JPG", rng() % 100000);
  if (r < 33) return fmt::format("PXL_2023{:02}{:02}_{:09}.jpg", 1 + rng() % 12, 1 + rng() % 28, rng() % 1000000000);
  if (r < 50) return common[rng() % std::size(common)];
  if (r < 58) {
    std::string h;
    for (int i = 0; i < 38; ++i) h.push_back("0123456789abcdef"[rng() % 16]);
    return h;
  }
  if (r < 64) return fmt::format("part-{:05}.parquet", rng() % 20000);
  if (r < 67) return fmt::format("{}{}", accented[rng() % std::size(accented)], exts[rng() % std::size(exts)]);
  std::string n = words[rng() % std::size(words)];
  const int more = int(rng() % 3);
  for (int i = 0; i < more; ++i) {
    // Indexing the literal appends one separator character: a space, an underscore or a hyphen.
    n += " _-"[rng() % 3];
    n += words[rng() % std::size(words)];
  }
  if (rng() % 3 == 0) n += fmt::format(" ({})", 1 + rng() % 9);
  if (rng() % 4 == 0) n += fmt::format("_{}", 2000 + rng() % 25);
  return n + exts[rng() % std::size(exts)];
}

// A tree of about 10 million entries: folders of 1 to 40 children, file
// sizes from a log-normal spread, totals computed as for a real scan.
const Snapshot& tree() {
  static const Snapshot snap = [] {
    std::mt19937_64 rng(42);
    // The median is e^9, about 8,100 bytes, with a long tail of large files. The draw is capped at
    // 6e10 below before it is converted to an integer.
    std::lognormal_distribution<double> sizes(9.0, 2.8);
    Snapshot s = New("/data");
    s.Nodes.reserve(entries);
    // Room for 18 bytes of name an entry, so that the name storage need not be regrown again and
    // again while the tree is filled.
    s.Names.reserve(entries * 18);
    std::vector<ID> dirs = {0};
    while (s.Nodes.size() < entries) {
      // The parent is drawn evenly from the folders made so far, so early folders, the root above
      // all, have more chances to gain children than late ones.
      const ID parent = dirs[rng() % dirs.size()];
      if (rng() % 12 == 0) {
        std::string n = rng() % 2 ? words[rng() % std::size(words)] : fmt::format("{}", 1990 + rng() % 35);
        dirs.push_back(*s.Add(parent, n, 0, 0, 0, FlagDir));
      } else {
        const uint64_t size = uint64_t(std::min(sizes(rng), 6e10));
        const uint64_t alloc = (size + 4095) / 4096 * 4096;
        // One file in fifty gets the time 0; the others fall within 400 million seconds from
        // 1,300,000,000.
        const int64_t mod = rng() % 50 == 0 ? 0 : int64_t(1'300'000'000 + rng() % 400'000'000);
        (void)s.Add(parent, fileName(rng), size, alloc, mod, 0);
      }
    }
    s.Finalize();
    return s;
  }();
  return snap;
}

// A fixed permutation of the IDs, root included. The sort benchmarks copy it, so they start from
// the same order and their times can be compared.
const std::vector<ID>& shuffled() {
  static const std::vector<ID> ids = [] {
    std::vector<ID> v(tree().Nodes.size());
    std::iota(v.begin(), v.end(), 0);
    std::shuffle(v.begin(), v.end(), std::mt19937_64(7));
    return v;
  }();
  return ids;
}

// Size and "% of Parent" largest first, Name ascending, as the views open.
const char* const columns[] = {"Size", "Name", "% of Parent"};

void setLabel(benchmark::State& state, const Sort& so) {
  state.SetLabel(fmt::format("{} entries by \"{}\"", shuffled().size(), so.Column));
}

void BM_SortContext(benchmark::State& state) {
  const Snapshot& s = tree();
  // The flag depends on "Name" being at position 1 of columns; reordering that array would change
  // the directions here and in the two benchmarks below.
  const Sort so{columns[state.range(0)], state.range(0) != 1, false};  // Name ascending, the others descending
  base::setProcessorsForTesting(int(state.range(1)));
  std::vector<ID> ids;
  std::clock_t cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Sorting is in place, so a fresh copy is needed each time; otherwise later iterations would
    // sort data already in order. The copy is made while the timer is paused.
    ids = shuffled();
    // clock counts the processor time of the whole process, worker threads included. It is read
    // while the timer is paused, before and after the sort, so the copying above is left out of
    // this sum too.
    const std::clock_t start = std::clock();
    state.ResumeTiming();
    if (!s.SortContext({}, ids, so)) state.SkipWithError("sort failed");
    benchmark::DoNotOptimize(ids.data());
    state.PauseTiming();
    cpu += std::clock() - start;
    state.ResumeTiming();
  }
  setLabel(state, so);
  // Must be read before the processor setting is put back to 0 below, so that it is taken under
  // the setting the sort ran with.
  state.counters["workers"] = sortWorkers(ids.size());
  // Processor time of all threads: shows how much of the work ran in parallel
  // on a machine that others share.
  state.counters["cpu_ms_all_threads"] =
      double(cpu) * 1000.0 / CLOCKS_PER_SEC / double(std::max<int64_t>(1, state.iterations()));
  base::setProcessorsForTesting(0);
}

void BM_StdSort(benchmark::State& state) {
  const Snapshot& s = tree();
  const Sort so{columns[state.range(0)], state.range(0) != 1, false};  // Name ascending, the others descending
  std::vector<ID> ids;
  for (auto _ : state) {
    state.PauseTiming();
    ids = shuffled();
    state.ResumeTiming();
    // Compare gives a signed result, and "< 0" turns it into the strict less-than that std::sort
    // requires; "<= 0" would break its contract for equal entries.
    std::sort(ids.begin(), ids.end(), [&](ID a, ID b) { return s.Compare(a, b, so) < 0; });
    benchmark::DoNotOptimize(ids.data());
  }
  setLabel(state, so);
}

void BM_StdStableSort(benchmark::State& state) {
  const Snapshot& s = tree();
  const Sort so{columns[state.range(0)], state.range(0) != 1, false};  // Name ascending, the others descending
  std::vector<ID> ids;
  for (auto _ : state) {
    state.PauseTiming();
    ids = shuffled();
    state.ResumeTiming();
    // Entries that compare equal keep their shuffled order here, which std::sort does not promise.
    std::stable_sort(ids.begin(), ids.end(), [&](ID a, ID b) { return s.Compare(a, b, so) < 0; });
    benchmark::DoNotOptimize(ids.data());
  }
  setLabel(state, so);
}

// Columns 0 to 2; the radix paths on 8 processors (the target) and on all of them.
BENCHMARK(BM_SortContext)
    ->ArgsProduct({{0, 1, 2}, {8, int64_t(base::processors())}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
// The arguments 0, 1 and 2 pick the same columns as the first argument of BM_SortContext, so rows
// can be matched by column. A single iteration means the figure is one sample, not an average.
BENCHMARK(BM_StdSort)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_StdStableSort)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace ostrel::index

BENCHMARK_MAIN();
