// The file list over a 10-million-entry snapshot: from the end of the typing
// wait to rows ready (search and sort of the query task), and the grouped
// sorts of a million result rows.

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "desktop/filequery.h"
#include "desktop/parallel_sort.h"

namespace ostrel::desktop {
namespace {

using index::ID;
using index::Snapshot;

constexpr size_t nodeCount = 10'000'000;

const char* const folderWords[] = {"src",   "lib",     "docs",   "Photos", "2023",  "2024",     "projects",
                                   "alpha", "build",   "cache",  "assets", "test",  "Downloads", "include",
                                   "music", "Archive", "vendor", "config", "notes", "backup"};

// Each call draws exactly two numbers, even where n goes unused. Cases 0 to 9 each get a twelfth
// of the names; the default takes 10 and 11, so a sixth.
std::string fileName(std::mt19937& rng) {
  const uint32_t n = rng() % 10000;
  switch (rng() % 12) {
    case 0: return fmt::format("IMG_{:04}.jpg", n);
    case 1: return fmt::format("report_{}.pdf", n);
    case 2: return "main.cpp";
    case 3: return fmt::format("server-{}.log", n);
    case 4: return fmt::format("Photo {}.JPEG", n);
    case 5: return fmt::format("archive-{}.tar.gz", n);
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, \x9C
    // would swallow the "be" of the next word. The two bytes are one UTF-8 letter, so some names
    // aren't plain ASCII.
    case 6: return fmt::format("\xC3\x9C" "bersicht {}.docx", n);
    case 7: return fmt::format("Quarterly Report {}.xlsx", n);
    case 8: return fmt::format("track{:02} - Song.mp3", n % 30);
    case 9: return fmt::format("README{}", n % 7);
    default: return fmt::format("file{}.txt", n);
  }
}

// Built once, on the first call, and shared by all benchmarks here. Callers fetch it before their
// timed loop, so the build doesn't count. The fixed seed makes repeated runs measure the same
// tree.
std::shared_ptr<const Snapshot> bigSnapshot() {
  static const std::shared_ptr<const Snapshot> snap = [] {
    auto s = std::make_shared<Snapshot>(index::New("/home/ana"));
    s->Nodes.reserve(nodeCount);
    std::mt19937 rng(1);
    std::deque<ID> folders{0};
    while (s->Nodes.size() < nodeCount) {
      const ID dir = folders.front();
      folders.pop_front();
      const int files = 8 + int(rng() % 17);
      for (int i = 0; i < files && s->Nodes.size() < nodeCount; ++i) {
        // One file in four may reach 20 MB; the rest stay below 200,000 bytes.
        const uint64_t size = (rng() % 4 == 0) ? rng() % 20'000'000 : rng() % 200'000;
        (void)*s->Add(dir, fileName(rng), size, (size + 4095) & ~uint64_t(4095), 1'600'000'000 + rng() % 100'000'000, 0);
      }
      // Two to four subfolders, so the queue of folders always grows faster than it is emptied.
      const int subs = 2 + int(rng() % 3);
      // Now and then a folder whose name differs from a sibling's only in case.
      for (int i = 0; i < subs && s->Nodes.size() < nodeCount; ++i) {
        std::string name = folderWords[rng() % std::size(folderWords)];
        // Turns "src" into "Src", but leaves "Photos" and "2023" as they were.
        if (rng() % 8 == 0) name[0] = char(std::toupper(name[0]));
        folders.push_back(*s->Add(dir, name, 0, 0, 1'700'000'000, index::FlagDir));
      }
    }
    s->Finalize();
    return std::shared_ptr<const Snapshot>(std::move(s));
  }();
  return snap;
}

// A new result set, sorted by the default column: what a run does once the wait is over.
void BM_KeystrokeToRows(benchmark::State& state, const char* query) {
  fileQueryInput in;
  in.snap = bigSnapshot();
  in.query = query;
  in.sort = {"Size", true};
  size_t rows = 0;
  for (auto _ : state) {
    auto out = runFileQuery(in, {});
    if (!out) state.SkipWithError(out.error().message().c_str());
    rows = out->ids->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = double(rows);
}
// The lowercase word is in the names of case 1; case 7 has it capitalized.
BENCHMARK_CAPTURE(BM_KeystrokeToRows, NameSubstring, "report")->Unit(benchmark::kMillisecond)->UseRealTime();
// Only the large quarter of the files can pass 1 MB, and about 95% of those do, so roughly 24% of
// all files match.
BENCHMARK_CAPTURE(BM_KeystrokeToRows, SizeOver1MB, "size:>1MB")->Unit(benchmark::kMillisecond)->UseRealTime();

// A million files spread over the whole snapshot.
const std::vector<ID>& millionRows() {
  static const std::vector<ID> rows = [] {
    const Snapshot& s = *bigSnapshot();
    std::vector<ID> out;
    std::mt19937 rng(7);
    // Starts at 1 to leave out the root. About 84% of the nodes are files, 8.4 million; one in
    // eight gives some 1.05 million, so the cap is reached only near the end of the snapshot.
    for (ID id = 1; id < s.Nodes.size() && out.size() < 1'000'000; ++id) {
      if (!s.Nodes[id].IsDir() && rng() % 8 == 0) out.push_back(id);
    }
    // In ID order the files of one folder stand side by side, which would hand the sort input that
    // is already grouped.
    std::shuffle(out.begin(), out.end(), rng);
    return out;
  }();
  return rows;
}

void BM_GroupedSort(benchmark::State& state, const char* column) {
  const Snapshot& s = *bigSnapshot();
  const std::vector<ID>& rows = millionRows();
  std::vector<ID> ids;
  std::vector<uint32_t> groups;
  for (auto _ : state) {
    state.PauseTiming();
    // The sort reorders ids itself, so every iteration needs the shuffled order back; the copying
    // is kept out of the timing.
    ids = rows;
    state.ResumeTiming();
    auto st = sortEntriesGrouped({}, s, ids, column, false, false, &groups);
    if (!st) state.SkipWithError(st.error().message().c_str());
  }
  state.counters["rows"] = double(rows.size());
  // Groups left by the last iteration, not a sum over all of them.
  state.counters["groups"] = double(groups.size());
}
BENCHMARK_CAPTURE(BM_GroupedSort, Folder, "Folder")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_GroupedSort, Extension, "Extension")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ostrel::desktop

BENCHMARK_MAIN();
