#pragma once
// Trees on disk for the scanner's tests, removed when the fixture ends.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "index/snapshot.h"

namespace ostrel::scan::testing {

class TempTree {
 public:
  TempTree() {
    std::string tmpl = std::filesystem::temp_directory_path() / "ostrel-scan-XXXXXX";
    root_ = ::mkdtemp(tmpl.data());
    ::chmod(root_.c_str(), 0755);
  }
  ~TempTree() {
    // Unreadable folders would stop the removal.
    fixModes(root_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string at(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void dir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }
  void file(const std::string& rel, size_t bytes) const {
    int fd = ::open(at(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string chunk(4096, 'x');
    for (size_t done = 0; done < bytes;) {
      size_t n = std::min(chunk.size(), bytes - done);
      if (::write(fd, chunk.data(), n) != ssize_t(n)) break;
      done += n;
    }
    ::close(fd);
  }
  void link(const std::string& existing, const std::string& rel) const {
    ::link(at(existing).c_str(), at(rel).c_str());
  }
  void symlink(const std::string& target, const std::string& rel) const { ::symlink(target.c_str(), at(rel).c_str()); }

 private:
  static void fixModes(const std::string& dir) {
    ::chmod(dir.c_str(), 0755);
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      if (e.is_directory(ec) && !e.is_symlink(ec)) fixModes(e.path());
    }
  }
  std::string root_;
};

// Every path of a snapshot with its node's flags, for comparing walks.
inline std::map<std::string, uint16_t> pathsOf(const index::Snapshot& s) {
  std::map<std::string, uint16_t> out;
  for (index::ID id = 0; id < s.Nodes.size(); ++id) out[s.Path(id)] = s.Nodes[id].Flags;
  return out;
}

// The node at root-relative path rel, or NoID.
inline index::ID find(const index::Snapshot& s, const std::string& rel) {
  const std::string want = rel.empty() ? s.Root : s.Root + "/" + rel;
  for (index::ID id = 0; id < s.Nodes.size(); ++id) {
    if (s.Path(id) == want) return id;
  }
  return index::NoID;
}

// Open descriptors of this process.
inline std::set<std::string> openDescriptors() {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    out.insert(e.path().filename().string() + " -> " + std::filesystem::read_symlink(e.path(), ec).string());
  }
  return out;
}

// Threads of this process. A thread is started and joined first, so that a
// sanitizer's helper thread, made with the first thread, is already counted.
inline size_t threadCount() {
  std::thread([] {}).join();
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count once it reaches want, or what it is after a second. A
// joined thread can still be listed for a moment: the kernel wakes the joiner
// before it removes the thread's entry, which a loaded machine makes visible.
inline size_t threadCountSettled(size_t want) {
  size_t n = threadCount();
  for (int i = 0; i < 1000 && n != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = threadCount();
  }
  return n;
}

// Output of a shell command (the oracles: find, du).
inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace ostrel::scan::testing
