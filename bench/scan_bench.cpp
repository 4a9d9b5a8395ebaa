// Scans a generated tree of one million files in 80,000 folders, warm cache,
// beside du, gdu and ncdu, and beside a bare walk (getdents64 and fstatat on
// as many threads, nothing kept) that is the floor of any walk. Every scanner
// runs as a fresh child process, so wall time and peak memory are measured the
// same way for all of them. OSTREL_BENCH_COLD drops the tree's cached folders
// and inodes before each run (needs root; it drops the whole machine's cache).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/cpu.h"
#include "scan/os.h"
#include "scan/scan.h"

namespace {

constexpr int topFolders = 50;
constexpr int subFolders = 1599;  // 50 + 50 × 1599 = 80,000 folders
constexpr int totalFolders = topFolders + topFolders * subFolders;
constexpr int totalFiles = 1000000;

std::string treeRoot;
uint64_t treeEntries = 0;

void parallel(int n, const std::function<void(int)>& fn) {
  std::atomic<int> next{0};
  std::vector<std::jthread> pool;
  for (int w = 0; w < ostrel::base::processors(); ++w) {
    pool.emplace_back([&] {
      for (int i; (i = next.fetch_add(1)) < n;) fn(i);
    });
  }
}

// Files are sparse: sizes vary, yet the tree costs almost no disk.
void makeTree() {
  std::string tmpl = std::filesystem::temp_directory_path() / "ostrel-scan-bench-XXXXXX";
  treeRoot = ::mkdtemp(tmpl.data());
  parallel(topFolders, [](int top) {
    const std::string t = treeRoot + "/top" + std::to_string(top);
    ::mkdir(t.c_str(), 0755);
    int fileIndex = top * (totalFiles / topFolders);
    const int filesHere = totalFiles / topFolders;
    // Spread this top folder's files over itself and its subfolders.
    for (int f = 0, slot = 0; f < filesHere; ++slot) {
      std::string dir = t;
      if (slot % (subFolders + 1) != 0) {
        dir += "/sub" + std::to_string(slot % (subFolders + 1));
        if (slot <= subFolders) ::mkdir(dir.c_str(), 0755);
      }
      const int take = (slot % 2 == 0) ? 13 : 12;
      for (int k = 0; k < take && f < filesHere; ++k, ++f, ++fileIndex) {
        const std::string p = dir + "/file" + std::to_string(fileIndex) + (k % 3 == 0 ? ".txt" : ".dat");
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
          (void)::ftruncate(fd, off_t((fileIndex * 7919) % 65536));
          ::close(fd);
        }
      }
    }
  });
  treeEntries = 1 + uint64_t(totalFolders) + uint64_t(totalFiles);
}

void removeTree() {
  parallel(topFolders, [](int top) {
    std::error_code ec;
    std::filesystem::remove_all(treeRoot + "/top" + std::to_string(top), ec);
  });
  std::error_code ec;
  std::filesystem::remove_all(treeRoot, ec);
}

std::string self;

// Runs argv as a child with its output discarded; wall seconds and peak RSS bytes.
bool runChild(const std::vector<std::string>& argv, double& seconds, uint64_t& peak) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (::wait4(pid, &status, 0, &ru) != pid) return false;
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  peak = uint64_t(ru.ru_maxrss) * 1024;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool cold = false;

void BM_Scanner(benchmark::State& state, std::vector<std::string> argv) {
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      ::sync();
      if (std::system("echo 3 > /proc/sys/vm/drop_caches") != 0) {
        state.SkipWithError("cannot drop caches");
        return;
      }
      state.ResumeTiming();
    }
    double seconds = 0;
    uint64_t peak = 0;
    if (!runChild(argv, seconds, peak)) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["peak_MiB"] = double(peak) / (1 << 20);
    state.counters["bytes_per_entry"] = double(peak) / double(treeEntries);
  }
}

// The child that scans: what the command line does, minus its output.
int scanChild(const char* root, int workers) {
  (void)ostrel::scan::os::raiseOpenFileLimit();
  ostrel::scan::Options o;
  o.Workers = workers;
  o.AllowFallback = true;
  auto s = ostrel::scan::Run(ostrel::base::Cancel{}, root, nullptr, o);
  if (!s) return 1;
  // Every entry of the tree, or the run does not count.
  return s->Nodes.size() == 1 + uint64_t(totalFolders) + uint64_t(totalFiles) ? 0 : 2;
}

// The floor: folders by full path from one shared stack, every entry's status
// read, nothing kept but the count.
int bareChild(const char* root, int threads) {
  (void)ostrel::scan::os::raiseOpenFileLimit();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> stack{root};
  size_t busy = 0;
  std::atomic<uint64_t> entries{1};
  auto list = [&](const std::string& path, std::vector<std::string>& dirs, std::byte* buf) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    uint64_t n = 0;
    for (long got; (got = ::syscall(SYS_getdents64, fd, buf, 262144)) > 0;) {
      for (long off = 0; off < got;) {
        const char* rec = reinterpret_cast<const char*>(buf) + off;
        uint16_t reclen;
        std::memcpy(&reclen, rec + 16, 2);
        off += reclen;
        const char* name = rec + 19;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ++n;
        if (S_ISDIR(st.st_mode)) dirs.push_back(path + "/" + name);
      }
    }
    ::close(fd);
    entries.fetch_add(n, std::memory_order_relaxed);
  };
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        auto buf = std::make_unique<std::byte[]>(262144);
        std::vector<std::string> dirs;
        std::unique_lock lock(mu);
        for (;;) {
          cv.wait(lock, [&] { return !stack.empty() || busy == 0; });
          if (stack.empty()) return;
          std::string path = std::move(stack.back());
          stack.pop_back();
          ++busy;
          lock.unlock();
          list(path, dirs, buf.get());
          lock.lock();
          --busy;
          const bool wake = !dirs.empty() || busy == 0;
          for (std::string& d : dirs) stack.push_back(std::move(d));
          dirs.clear();
          if (wake) cv.notify_all();
        }
      });
    }
  }
  return entries.load() == 1 + uint64_t(totalFolders) + uint64_t(totalFiles) ? 0 : 2;
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--scan-child") == 0) return scanChild(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "--bare-child") == 0) return bareChild(argv[2], std::atoi(argv[3]));
  self = std::filesystem::read_symlink("/proc/self/exe");
  // Repetitions of the scanners take turns, so a change in the machine's load
  // falls on all of them alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());

  cold = std::getenv("OSTREL_BENCH_COLD") != nullptr;
  // OSTREL_BENCH_TREE names a tree left by an earlier run (OSTREL_BENCH_KEEP_TREE).
  const bool reuse = std::getenv("OSTREL_BENCH_TREE") != nullptr;
  const int processors = ostrel::base::processors();
  if (reuse) {
    treeRoot = std::getenv("OSTREL_BENCH_TREE");
    treeEntries = 1 + uint64_t(totalFolders) + uint64_t(totalFiles);
  } else {
    std::fprintf(stderr, "building the tree: %d files in %d folders, %d processors\n", totalFiles, totalFolders,
                 processors);
    makeTree();
  }
  std::fprintf(stderr, "tree at %s\n", treeRoot.c_str());
  const std::string automatic = std::to_string(std::clamp(processors, 2, 8));
  const std::string all = std::to_string(processors);

  struct Tool {
    const char* name;
    std::vector<std::string> argv;
  };
  std::vector<Tool> tools = {
      {"ostrel", {self, "--scan-child", treeRoot, "0"}},
      {"bare_walk", {self, "--bare-child", treeRoot, automatic}},
      {"ostrel_all_processors", {self, "--scan-child", treeRoot, all}},
      {"bare_walk_all_processors", {self, "--bare-child", treeRoot, all}},
      {"du_-s", {"du", "-s", treeRoot}},
      {"gdu_-n_-p", {"gdu", "-n", "-p", treeRoot}},
      {"ncdu_-o_devnull", {"ncdu", "-o", "/dev/null", treeRoot}},
  };
  // Warm the cache once before anything is timed.
  double s;
  uint64_t m;
  runChild({"du", "-s", treeRoot}, s, m);
  for (const Tool& t : tools) {
    if (!have(t.argv[0].c_str())) {
      std::fprintf(stderr, "%s is not installed; skipped\n", t.argv[0].c_str());
      continue;
    }
    benchmark::RegisterBenchmark(("Scan/" + std::string(t.name)).c_str(), BM_Scanner, t.argv)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(cold ? 3 : 5)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // OSTREL_BENCH_KEEP_TREE leaves the tree for a closer look.
  if (!reuse && std::getenv("OSTREL_BENCH_KEEP_TREE") == nullptr) removeTree();
  return 0;
}
