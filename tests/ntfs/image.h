#pragma once
// Real NTFS volumes for tests and benchmarks: image files made with mkntfs,
// filled through an ntfs-3g mount. Both programs come with ntfs-3g; callers
// skip with the text these helpers return when a piece is missing.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ntfs/os.h"

extern char** environ;

namespace ostrel::ntfs::testing {

namespace fs = std::filesystem;

inline std::string findProgram(const std::string& name) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t from = 0;
  while (from <= path.size()) {
    const size_t to = std::min(path.find(':', from), path.size());
    const fs::path candidate = fs::path(path.substr(from, to - from)) / name;
    if (to > from && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return "";
}

// Starts a program with its output discarded; returns its pid, or -1.
inline pid_t spawn(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

inline int run(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ntfs-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// "" on success, else why the image could not be made.
inline std::string makeNtfs(const fs::path& image, std::uintmax_t bytes, const std::vector<std::string>& extra = {}) {
  const std::string mkntfs = findProgram("mkntfs");
  if (mkntfs.empty()) return "mkntfs not found (package ntfs-3g)";
  { std::ofstream(image.string()); }
  fs::resize_file(image, bytes);  // sparse
  std::vector<std::string> argv = {mkntfs, "-F", "-f", "-q"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(image.string());
  if (run(argv) != 0) return "mkntfs failed";
  return "";
}

// An ntfs-3g mount of an image, kept in the foreground so that unmounting can
// wait until everything has been written to the image.
class FuseMount {
 public:
  FuseMount(const fs::path& image, const fs::path& dir) : dir_(dir) {
    const std::string ntfs3g = findProgram("ntfs-3g");
    if (ntfs3g.empty()) {
      why_ = "ntfs-3g not found";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "/dev/fuse is not available";
      return;
    }
    fs::create_directories(dir);
    pid_ = spawn({ntfs3g, "-o", "no_detach", image.string(), dir.string()});
    if (pid_ < 0) {
      why_ = "ntfs-3g could not be started";
      return;
    }
    for (int i = 0; i < 2000; ++i) {  // up to 20 s on a loaded machine
      auto m = mountAt(dir.string());
      if (m && m->source == image.string()) {
        mounted_ = true;
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = "ntfs-3g did not mount the image (no FUSE here?)";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why_ = "ntfs-3g mount timed out";
  }
  ~FuseMount() { unmount(); }

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Unmounts and waits for ntfs-3g to finish writing.
  bool unmount() {
    // A mount that never came up leaves ntfs-3g running: it is stopped.
    bool ok = mounted_;
    if (mounted_) {
      ok = ::umount2(dir_.c_str(), 0) == 0 || ::umount2(dir_.c_str(), MNT_DETACH) == 0;
      mounted_ = false;
    }
    if (pid_ > 0) {
      if (!ok) ::kill(pid_, SIGTERM);
      int status = 0;
      ok = waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
      pid_ = -1;
    }
    return ok;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace ostrel::ntfs::testing
