/*
 * Lets a test write files below a TempDir, record them with snapshotOf and turn a path back into
 * an ID with findPath. The snapshot holds what lstat saw during the walk, so changes made on disk
 * afterwards are what a search must notice.
 */
#pragma once
// Trees on disk for the verification tests: a temporary folder, file
// writers, and a snapshot of the folder as a scan records it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "index/snapshot.h"

namespace ostrel::index::testing {

// Owns the folder and deletes it with its contents; a copy would delete the same folder twice.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-dup-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  size_t done = 0;
  // write may take fewer bytes than asked, so the rest is sent in further rounds.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
}

// Every entry below root as the directory walk records it, links not followed.
inline void addBelow(Snapshot& s, ID parent, const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string p = dir + "/" + std::string(name);
    struct stat st;
    // An entry that vanished since readdir is left out.
    if (::lstat(p.c_str(), &st) != 0) continue;
    uint16_t flags = S_ISDIR(st.st_mode) ? FlagDir : (S_ISLNK(st.st_mode) ? FlagReparse : 0);
    // st_blocks counts 512-byte units, so 8 blocks are 4,096 bytes on disk.
    ID id = *s.Add(parent, name, uint64_t(st.st_size), uint64_t(st.st_blocks) * 512, st.st_mtim.tv_sec, flags);
    // A link to a folder carries FlagReparse instead, so the walk cannot loop through it.
    if (flags == FlagDir) addBelow(s, id, p);
  }
  ::closedir(d);
}

inline Snapshot snapshotOf(const std::string& root) {
  Snapshot s = New(root);
  addBelow(s, 0, root);
  s.Finalize();
  return s;
}

inline ID findPath(const Snapshot& s, const std::string& path) {
  for (ID id = 0; id < s.Nodes.size(); ++id) {
    if (s.Path(id) == path) return id;
  }
  return NoID;
}

}  // namespace ostrel::index::testing
