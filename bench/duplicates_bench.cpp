// Scan plus verified duplicate search over a generated tree of about 132,000
// files (1.8 GB) holding 400 groups of copies from 1 byte to 6 MB, pairs that
// differ only in their last byte or only between the samples, hard links and
// empty files, beside fdupes, jdupes and rdfind, warm and cold (page cache
// dropped before each run). Every finder runs as a fresh child process;
// before timing, each one's groups are checked against ours.
// OSTREL_BENCH_TREE=dir keeps the tree there and reuses it on later runs;
// OSTREL_BENCH_REFERENCE=file holds our groups of a first run, and later runs
// must find the same ones.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/cpu.h"
#include "index/duplicates/duplicates.h"
#include "scan/os.h"
#include "scan/scan.h"

namespace {

constexpr int topFolders = 100;
constexpr int subFolders = 20;
constexpr int originals = 130000;
constexpr int randomGroups = 200, sizedGroups = 200;  // 400 groups
constexpr int lastBytePairs = 150, sampleGapPairs = 60;
constexpr int hardLinks = 300, emptyFiles = 500;
constexpr uint64_t maxGroupSize = 6u << 20;

std::string treeRoot;

void parallel(int n, const std::function<void(int)>& fn) {
  std::atomic<int> next{0};
  std::vector<std::jthread> pool;
  for (int w = 0; w < ostrel::base::processors(); ++w) {
    pool.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < n;) fn(i);
    });
  }
}

// Mostly small files whose sizes collide often, some medium, a few large.
uint64_t sizeOf(int i) {
  std::mt19937_64 rng(uint64_t(i) * 0x9E3779B97F4A7C15ULL + 1);
  const double u = double(rng() % 1000000) / 1e6;
  const int cls = int(rng() % 1000);
  if (cls < 750) return 16 + rng() % (4096 - 16 + 1);
  if (cls < 995) return uint64_t(4096.0 * std::pow(8.0, u));     // 4 KiB .. 32 KiB
  return uint64_t(65536.0 * std::pow(96.0, u));                    // 64 KiB .. 6 MiB
}

// Sizes from 1 byte up to max, spread evenly on a log scale, all different.
std::vector<uint64_t> logSizes(int n, uint64_t lo, uint64_t max) {
  std::vector<uint64_t> out;
  for (int k = 0; k < n; ++k) {
    uint64_t v = uint64_t(std::llround(double(lo) * std::pow(double(max) / double(lo), double(k) / (n - 1))));
    if (!out.empty()) v = std::max(v, out.back() + 1);
    out.push_back(v);
  }
  return out;
}

// Distinct for every i: the index leads, pseudo-random bytes follow.
std::string contentOf(int i, uint64_t size) {
  std::string b(size, '\0');
  uint64_t x = uint64_t(i) * 0xD1B54A32D192ED03ULL + 0x8BB84B93962EACC9ULL;
  for (size_t k = 0; k < b.size(); k += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(b.data() + k, &x, std::min<size_t>(8, b.size() - k));
  }
  std::memcpy(b.data(), &i, std::min(sizeof i, b.size()));
  return b;
}
std::string contentOf(int i) { return contentOf(i, sizeOf(i)); }

std::string folderOf(int i) {
  const int top = i % topFolders, sub = (i / topFolders) % (subFolders + 1);
  std::string d = treeRoot + "/top" + std::to_string(top);
  if (sub != 0) d += "/sub" + std::to_string(sub);
  return d;
}

void writeFile(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
}

void makeTree() {
  if (const char* keep = std::getenv("OSTREL_BENCH_TREE")) {
    treeRoot = keep;
    if (std::filesystem::exists(treeRoot + "/.complete")) return;
    std::filesystem::remove_all(treeRoot);
    std::filesystem::create_directories(treeRoot);
  } else {
    std::string tmpl = std::filesystem::temp_directory_path() / "ostrel-dup-bench-XXXXXX";
    treeRoot = ::mkdtemp(tmpl.data());
  }
  for (int t = 0; t < topFolders; ++t) {
    const std::string top = treeRoot + "/top" + std::to_string(t);
    ::mkdir(top.c_str(), 0755);
    for (int s = 1; s <= subFolders; ++s) ::mkdir((top + "/sub" + std::to_string(s)).c_str(), 0755);
  }
  parallel(originals, [](int i) { writeFile(folderOf(i) + "/f" + std::to_string(i) + ".dat", contentOf(i)); });
  // Half the groups copy originals of every size class, half have sizes of
  // their own from 1 byte to 6 MB; copies go elsewhere under other names.
  std::vector<int> sources;
  std::mt19937_64 rng(2026);
  std::set<int> used;
  while (sources.size() < size_t(randomGroups)) {
    int i = int(rng() % uint64_t(originals));
    if (used.insert(i).second) sources.push_back(i);
  }
  const std::vector<uint64_t> groupSizes = logSizes(sizedGroups, 1, maxGroupSize);
  const int groups = randomGroups + sizedGroups;
  parallel(groups, [&](int g) {
    // 300 groups of 2, 80 of 3, 20 of 4.
    const int members = g % 20 == 0 ? 4 : (g % 5 == 1 ? 3 : 2);
    const bool sized = g >= randomGroups;
    const int index = sized ? originals + (g - randomGroups) : sources[size_t(g)];
    const std::string c = sized ? contentOf(index, groupSizes[size_t(g - randomGroups)]) : contentOf(index);
    if (sized) writeFile(folderOf(index) + "/g" + std::to_string(g) + ".dat", c);
    for (int k = 0; k < members - 1; ++k) {
      writeFile(folderOf(index + 37 * (k + 1)) + "/copy" + std::to_string(g) + "_" + std::to_string(k) + ".bak", c);
    }
  });
  // Pairs of equal size that are not copies: apart only in the last byte,
  // which the tail sample sees, or only between the samples.
  const std::vector<uint64_t> lastSizes = logSizes(lastBytePairs, 2, maxGroupSize);
  const std::vector<uint64_t> gapSizes = logSizes(sampleGapPairs, 65537, maxGroupSize);
  parallel(lastBytePairs + sampleGapPairs, [&](int p) {
    const bool gap = p >= lastBytePairs;
    const int index = originals + sizedGroups + p;
    std::string c = contentOf(index, gap ? gapSizes[size_t(p - lastBytePairs)] : lastSizes[size_t(p)]);
    writeFile(folderOf(index) + "/pair" + std::to_string(p) + "a.dat", c);
    c[gap ? 4096 + 17 : c.size() - 1] ^= 0x5A;
    writeFile(folderOf(index + 53) + "/pair" + std::to_string(p) + "b.dat", c);
  });
  // Second names of originals outside the groups, which count once.
  for (int l = 0, i = 7; l < hardLinks && i < originals; i += 401) {
    if (used.count(i) != 0) continue;
    const std::string link = folderOf(i + 11) + "/link" + std::to_string(l) + ".dat";
    if (::link((folderOf(i) + "/f" + std::to_string(i) + ".dat").c_str(), link.c_str()) == 0) ++l;
  }
  for (int e = 0; e < emptyFiles; ++e) writeFile(folderOf(e * 7) + "/empty" + std::to_string(e), "");
  writeFile(treeRoot + "/.complete", "");
}

void removeTree() {
  if (std::getenv("OSTREL_BENCH_TREE") != nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(treeRoot, ec);
}

// Runs argv as a child, standard output to outPath (or discarded); wall seconds.
bool runChild(const std::vector<std::string>& argv, double& seconds, const std::string& outPath = "/dev/null",
              const std::string& cwd = "") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(null, 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool dropCaches() {
  ::sync();
  int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, "3\n", 2) == 2;
  ::close(fd);
  return ok;
}

struct Tool {
  std::string name;
  std::vector<std::string> argv;
  std::string cwd;  // rdfind writes its results file here
};

void BM_Finder(benchmark::State& state, Tool tool, bool cold) {
  double warmup = 0;
  if (!cold) runChild(tool.argv, warmup, "/dev/null", tool.cwd);
  for (auto _ : state) {
    if (cold && !dropCaches()) {
      state.SkipWithError("cannot drop the page cache");
      return;
    }
    double seconds = 0;
    if (!runChild(tool.argv, seconds, "/dev/null", tool.cwd)) {
      state.SkipWithError(("failed: " + tool.argv[0]).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
}

// User and system seconds of this process so far: on a loaded machine the
// work done moves less than the wall time.
double cpuSeconds() {
  struct rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The child that finds duplicates: scan, then the verified search; with an
// output path, the groups as fdupes prints them.
int dupChild(const char* root, const char* out) {
  (void)ostrel::scan::os::raiseOpenFileLimit();
  ostrel::scan::Options o;
  o.AllowFallback = true;
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = cpuSeconds();
  auto s = ostrel::scan::Run(ostrel::base::Cancel{}, root, nullptr, o);
  if (!s) return 1;
  const auto t1 = std::chrono::steady_clock::now();
  const double c1 = cpuSeconds();
  ostrel::index::DuplicateResult r;
  ostrel::index::DuplicateProgress p;
  if (!ostrel::index::FindDuplicatesOver(*s, ostrel::base::Cancel{}, 0, 1, &p, r)) return 2;
  const auto t2 = std::chrono::steady_clock::now();
  const double c2 = cpuSeconds();
  if (std::getenv("OSTREL_BENCH_PHASES") != nullptr) {
    std::fprintf(stderr,
                 "scan %.0f ms (cpu %.0f ms), duplicates %.0f ms (cpu %.0f ms), %llu files checked, %.0f MiB "
                 "accounted\n",
                 std::chrono::duration<double, std::milli>(t1 - t0).count(), (c1 - c0) * 1e3,
                 std::chrono::duration<double, std::milli>(t2 - t1).count(), (c2 - c1) * 1e3,
                 (unsigned long long)r.Checked, double(p.Bytes.load()) / 1048576.0);
  }
  if (r.Skipped != 0) return 3;
  if (out != nullptr) {
    FILE* f = std::fopen(out, "w");
    for (const auto& g : r.Groups) {
      for (ostrel::index::ID id : g.IDs) std::fprintf(f, "%s\n", s->Path(id).c_str());
      std::fprintf(f, "\n");
    }
    std::fclose(f);
  }
  return 0;
}

using Groups = std::set<std::set<std::string>>;

// Paths made absolute against root, for finders that print them relative.
std::string absolute(const std::string& p) { return p.starts_with('/') ? p : treeRoot + "/" + p; }

// Blank-line separated groups, one path a line.
Groups readBlocks(const std::string& path) {
  Groups out;
  std::ifstream in(path);
  std::set<std::string> cur;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      if (!cur.empty()) out.insert(cur);
      cur.clear();
    } else {
      cur.insert(absolute(line));
    }
  }
  if (!cur.empty()) out.insert(cur);
  return out;
}

Groups readRdfind(const std::string& path) {
  std::map<long, std::set<std::string>> byID;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // type id depth size device inode priority name
    size_t pos = 0;
    std::vector<std::string> f;
    for (int k = 0; k < 7; ++k) {
      size_t sp = line.find(' ', pos);
      f.push_back(line.substr(pos, sp - pos));
      pos = sp + 1;
    }
    byID[std::labs(std::stol(f[1]))].insert(absolute(line.substr(pos)));
  }
  Groups out;
  for (auto& [id, g] : byID) {
    if (g.size() >= 2) out.insert(g);
  }
  return out;
}

bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--dup-child") == 0) return dupChild(argv[2], argc >= 4 ? argv[3] : nullptr);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // Not interleaved: a cold run would leave the next warm one half cold.
  benchmark::Initialize(&argc, argv);

  std::fprintf(stderr, "building the tree: about %d files, 400 groups of copies, %d processors\n",
               originals + 2000, ostrel::base::processors());
  makeTree();
  std::fprintf(stderr, "tree at %s\n", treeRoot.c_str());
  const std::string work = treeRoot + "-work";
  ::mkdir(work.c_str(), 0755);

  std::vector<Tool> tools = {
      {"ostrel", {self, "--dup-child", treeRoot}, ""},
      {"fdupes_-rqn", {"fdupes", "-rqn", treeRoot}, ""},
      {"jdupes_-rq", {"jdupes", "-rq", treeRoot}, ""},
      {"rdfind_-dryrun_true", {"rdfind", "-dryrun", "true", "-outputname", work + "/results.txt", treeRoot}, work},
  };

  // Same sets from every finder, or the timing means nothing.
  double s = 0;
  const std::string ours = work + "/ostrel.txt";
  if (!runChild({self, "--dup-child", treeRoot, ours}, s)) {
    std::fprintf(stderr, "the ostrel child failed\n");
    return 1;
  }
  const Groups want = readBlocks(ours);
  std::fprintf(stderr, "ostrel: %zu groups\n", want.size());
  bool same = want.size() == 400;
  if (const char* ref = std::getenv("OSTREL_BENCH_REFERENCE")) {
    // Relative paths, so that a reference outlives the tree it came from.
    Groups rel;
    for (const auto& g : want) {
      std::set<std::string> r;
      for (const std::string& p : g) r.insert(p.substr(treeRoot.size() + 1));
      rel.insert(r);
    }
    if (!std::filesystem::exists(ref)) {
      std::ofstream out(ref);
      for (const auto& g : rel) {
        for (const std::string& p : g) out << p << "\n";
        out << "\n";
      }
      std::fprintf(stderr, "reference written to %s\n", ref);
    } else {
      Groups old;
      std::ifstream in(ref);
      std::set<std::string> cur;
      for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
          if (!cur.empty()) old.insert(cur);
          cur.clear();
        } else {
          cur.insert(line);
        }
      }
      const bool match = old == rel;
      std::fprintf(stderr, "reference %s: %s\n", ref, match ? "the same groups" : "OTHER GROUPS");
      same &= match;
    }
  }
  std::vector<Tool> present = {tools[0]};
  for (size_t t = 1; t < tools.size(); ++t) {
    if (!have(tools[t].argv[0])) {
      std::fprintf(stderr, "%s is not installed; skipped\n", tools[t].argv[0].c_str());
      continue;
    }
    present.push_back(tools[t]);
    const std::string out = work + "/" + tools[t].name + ".txt";
    if (!runChild(tools[t].argv, s, out, tools[t].cwd)) {
      std::fprintf(stderr, "%s failed\n", tools[t].name.c_str());
      same = false;
      continue;
    }
    const Groups got = tools[t].name.starts_with("rdfind") ? readRdfind(work + "/results.txt") : readBlocks(out);
    const bool match = got == want;
    std::fprintf(stderr, "%s: %zu groups, %s\n", tools[t].name.c_str(), got.size(),
                 match ? "the same sets" : "OTHER SETS");
    same &= match;
  }
  if (!same) std::fprintf(stderr, "the finders disagree; figures below are not comparable\n");

  const bool canDrop = dropCaches();
  if (!canDrop) std::fprintf(stderr, "cannot drop the page cache here; cold runs skipped\n");
  for (const Tool& t : present) {
    benchmark::RegisterBenchmark(("Warm/" + t.name).c_str(), BM_Finder, t, false)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  for (const Tool& t : present) {
    if (canDrop) {
      benchmark::RegisterBenchmark(("Cold/" + t.name).c_str(), BM_Finder, t, true)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->Repetitions(3)
          ->ReportAggregatesOnly(true);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  if (std::getenv("OSTREL_BENCH_KEEP_TREE") == nullptr) removeTree();
  return same ? 0 : 1;
}
