// Searches of a 10-million-entry snapshot beside grep over a file of the same
// full paths, and the parallel filtered copy beside the serial one.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/cpu.h"
#include "index/filter.h"
#include "index/pathwalk.h"
#include "index/search/parallelfilter.h"
#include "index/search/query.h"
#include "index/search/search.h"

// Times the search, grep and the filtered copies over one generated tree of 10 million nodes. The
// tree is a function-local static, built by the first benchmark that asks for it and shared by the
// later ones; the text file for grep is made from that tree in the same way. Search and grep are
// registered as pairs from one table of queries while the program's statics are initialised, and
// the copies through the library's macros. Setup calls come before the timing loops, so building
// the tree and writing the file are not measured.
extern char** environ;

namespace ostrel::index {
namespace {

constexpr size_t nodeCount = 10'000'000;
constexpr int workers = 8;

const char* const folderWords[] = {"src",   "lib",     "docs",   "Photos", "2023",  "2024",     "projects",
                                   "alpha", "build",   "cache",  "assets", "test",  "Downloads", "include",
                                   "music", "Archive", "vendor", "config", "notes", "backup"};

// One draw gives the number and a second picks one of sixteen equally likely forms, with 15
// falling to the default. For n = 42 the first form gives IMG_0042.jpg. The fixed names and the
// reduced ranges, such as n % 50, make names repeat across the tree.
std::string fileName(std::mt19937& rng) {
  const uint32_t n = rng() % 10000;
  switch (rng() % 16) {
    case 0: return fmt::format("IMG_{:04}.jpg", n);
    case 1: return fmt::format("report_{}.pdf", n);
    case 2: return "main.cpp";
    case 3: return fmt::format("server-{}.log", n);
    case 4: return "notes.txt";
    case 5: return fmt::format("index{}.js", n % 50);
    case 6: return fmt::format("data_{}.csv", n);
    case 7: return "README.md";
    case 8: return fmt::format("Photo {}.JPEG", n);
    case 9: return fmt::format("archive-{}.tar.gz", n);
    // The literal is split after \x9C because "be" are hexadecimal digits and would be read as
    // part of the escape.
    case 10: return fmt::format("\xC3\x9C" "bersicht {}.docx", n);  // a non-ASCII name now and then
    case 11: return fmt::format("module_{}.py", n);
    case 12: return fmt::format("Quarterly Report {}.xlsx", n);
    case 13: return fmt::format("track{:02} - Song.mp3", n % 30);
    case 14: return fmt::format("libcore.so.{}", n % 9);
    default: return fmt::format("file{}.txt", n);
  }
}

// Folders of about 16 files and 3 subfolders, filled breadth-first.
const Snapshot& bigSnapshot() {
  // The fixed seed below makes repeated runs of one build search the same tree. The static keeps
  // it alive until exit, so references to it may be held freely.
  static const Snapshot s = [] {
    Snapshot s = New("/home/ana");
    s.Nodes.reserve(nodeCount);
    std::mt19937 rng(1);
    // Taking from the front and adding at the back gives the breadth-first order. The queue cannot
    // run empty before the target is reached, because a folder adds at least two subfolders unless
    // the node count stops it.
    std::deque<ID> folders{0};
    while (s.Nodes.size() < nodeCount) {
      const ID dir = folders.front();
      folders.pop_front();
      const int files = 8 + int(rng() % 17);
      for (int i = 0; i < files && s.Nodes.size() < nodeCount; ++i) {
        // A quarter of the files may reach 20 MB and the others stay below 200,000 bytes, so that
        // quarter alone can satisfy a size:>1MB term. The allocated size is rounded up to 4096:
        // 5000 becomes 8192, and 0 stays 0.
        const uint64_t size = (rng() % 4 == 0) ? rng() % 20'000'000 : rng() % 200'000;
        (void)*s.Add(dir, fileName(rng), size, (size + 4095) & ~uint64_t(4095), 1'600'000'000 + rng() % 100'000'000,
                     0);
      }
      const int subs = 2 + int(rng() % 3);
      for (int i = 0; i < subs && s.Nodes.size() < nodeCount; ++i) {
        folders.push_back(*s.Add(dir, folderWords[rng() % std::size(folderWords)], 0, 0, 1'700'000'000, FlagDir));
      }
    }
    s.Finalize();
    return s;
  }();
  return s;
}

// The same full paths, one a line, in a file that lives as long as the program.
struct PathsFile {
  std::filesystem::path dir, file;
  PathsFile() {
    // mkdtemp writes the chosen name over the Xs, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/ostrel-search-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    file = dir / "paths.txt";
    const Snapshot& s = bigSnapshot();
    std::FILE* f = std::fopen(file.c_str(), "w");
    PathWalker w(s);
    std::string buf;
    (void)s.Visit({}, 0, [&](ID id) -> Status {
      buf.append(w.path(id));
      buf.push_back('\n');
      // Paths are gathered into blocks of a little over 1 MiB before they are written. What is
      // left below that size after the walk is written by the call that follows it.
      if (buf.size() > (1 << 20)) {
        std::fwrite(buf.data(), 1, buf.size(), f);
        buf.clear();
      }
      return {};
    });
    std::fwrite(buf.data(), 1, buf.size(), f);
    // Closing flushes the stdio buffer; grep is another process and sees just what has reached the
    // file.
    std::fclose(f);
  }
  ~PathsFile() { std::filesystem::remove_all(dir); }
};

const PathsFile& pathsFile() {
  static const PathsFile p;
  return p;
}

// The first element of grep is the program's own argv[0], and -c makes it print a single number,
// which is what runGrep parses.
struct Query {
  const char* name;
  const char* query;
  std::vector<std::string> grep;  // the grep arguments before the file
};

// The grep arguments approximate the query, so the two match counts need not agree. grep sees
// whole paths: the regex anchors on "/" where the query uses ^ on the name, and spells \d as
// [0-9]. The SizeExt row has no size test on the grep side, so it counts smaller files too.
const Query queries[] = {
    {"Substring", "report", {"grep", "-F", "-i", "-c", "report"}},
    {"Suffix", "*.log", {"grep", "-F", "-i", "-c", ".log"}},
    {"PathTerm", "projects/alpha", {"grep", "-F", "-i", "-c", "projects/alpha"}},
    {"SizeExt", "size:>1MB ext:log;txt", {"grep", "-F", "-i", "-c", "-e", ".log", "-e", ".txt"}},
    {"Regex", "regex:^IMG_\\d+\\.jpe?g$", {"grep", "-E", "-i", "-c", "/IMG_[0-9]+\\.jpe?g$"}},
};

void BM_Search(benchmark::State& state, const Query* q) {
  const Snapshot& s = bigSnapshot();
  // Parsed once before the loop, so the timings cover the search and not the parsing.
  const Filter f = *ParseFilter(q->query);
  base::setProcessorsForTesting(workers);
  size_t found = 0;
  for (auto _ : state) {
    auto r = Search(s, {}, 0, f);
    if (!r) state.SkipWithError(r.error().what());
    found = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  // Set back to 0 so that the count of 8 is not left in place for benchmarks that run later.
  base::setProcessorsForTesting(0);
  state.counters["matches"] = double(found);
  state.counters["nodes"] = double(s.Nodes.size());
}

// grep's count line, read from a pipe; the program gets an argument vector.
long runGrep(const std::vector<std::string>& args, const std::string& file) {
  std::vector<char*> argv;
  // The spawn call takes non-const pointers. They point into args and file, which outlive the
  // call, so nothing is copied.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(const_cast<char*>(file.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the child, standard output becomes the pipe's write end, and the read end, which it does
  // not need, is closed.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid;
  const int rc = posix_spawnp(&pid, "grep", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its own write end before reading. While it stays open, read would never
  // report the end of the data and the loop below would hang.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  std::string out;
  char b[64];
  // The pipe is drained before the wait, so the child can't be stuck on a full pipe while the
  // parent waits for it to exit.
  for (ssize_t n; (n = read(fds[0], b, sizeof b)) > 0;) out.append(b, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return std::strtol(out.c_str(), nullptr, 10);
}

void BM_Grep(benchmark::State& state, const Query* q) {
  const PathsFile& p = pathsFile();
  long count = 0;
  // The measured time includes starting the process and reading its answer, as well as the scan of
  // the file.
  for (auto _ : state) count = runGrep(q->grep, p.file);
  if (count < 0) state.SkipWithError("grep failed");
  state.counters["matches"] = double(count);
  state.counters["bytes"] = double(std::filesystem::file_size(p.file));
}

// Runs during static initialisation, before main. It must stay below queries, because objects in
// one source file are initialised in order of definition and the table's vectors have to exist
// first.
const auto registered = [] {
  for (const Query& q : queries) {
    // The address of q stays valid because the table has static storage. Real time is used because
    // the work happens on worker threads here and in a separate process for grep, which the
    // calling thread's processor time would miss.
    benchmark::RegisterBenchmark(fmt::format("BM_Search/{}", q.name).c_str(), BM_Search, &q)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2);
    benchmark::RegisterBenchmark(fmt::format("BM_Grep/{}", q.name).c_str(), BM_Grep, &q)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2);
  }
  return true;
}();

// The analysis filter's copy: about half the files kept.
NodeTest keepHalf() {
  const Snapshot& s = bigSnapshot();
  // The capture by reference is sound because the snapshot is a static that outlives the returned
  // test. Random sizes are even about half the time.
  return [&s](ID id) { return s.Nodes[id].Size % 2 == 0; };
}

void BM_Filtered(benchmark::State& state) {
  const Snapshot& s = bigSnapshot();
  const NodeTest keep = keepHalf();
  for (auto _ : state) {
    // The benchmark's argument, 0 or 1, becomes the last flag of the call. The parallel benchmark
    // below takes the same argument, so results pair up by that number.
    auto r = Filtered(s, {}, keep, {}, state.range(0) != 0);
    if (!r) state.SkipWithError(r.error().what());
    benchmark::DoNotOptimize(r->Stats);
  }
}
BENCHMARK(BM_Filtered)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_FilteredParallel(benchmark::State& state) {
  const Snapshot& s = bigSnapshot();
  const NodeTest keep = keepHalf();
  // The parallel copy takes its worker count from this setting, unlike cloneRegular further down,
  // which is given the count as a parameter.
  base::setProcessorsForTesting(workers);
  for (auto _ : state) {
    auto r = FilteredParallel(s, {}, keep, {}, state.range(0) != 0);
    if (!r) state.SkipWithError(r.error().what());
    benchmark::DoNotOptimize(r->Stats);
  }
  base::setProcessorsForTesting(0);
}
BENCHMARK(BM_FilteredParallel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The copy alone, on as many workers.
void BM_CloneRegular(benchmark::State& state) {
  const Snapshot& s = bigSnapshot();
  for (auto _ : state) {
    // The clone is destroyed at the end of the loop body, so releasing its memory is part of the
    // measured time.
    RegularClone c = cloneRegular(s, int(state.range(0)));
    benchmark::DoNotOptimize(c.Snap.Nodes.data());
  }
}
BENCHMARK(BM_CloneRegular)->Arg(1)->Arg(workers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace ostrel::index

BENCHMARK_MAIN();
