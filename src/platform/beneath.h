#pragma once
// Reaching an item below the scanned folder without following a link, or
// passing into another mount, that appeared on the way since the scan.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "base/error.h"

namespace ostrel::platform {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.release();
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// Which mount and device a file is on. Mounts are told apart by ID: a bind
// mount of the same file system has the same device, and a btrfs subvolume
// has a device of its own on the same mount.
struct Where {
  uint64_t mount = 0;
  uint64_t dev = 0;
  bool operator==(const Where&) const = default;
};

// No source gave a mount ID.
constexpr int kNoMountId = -1;

// Status of `name` in `dirfd` without following a link (of `dirfd` itself
// when name is empty), and the mount it is on. 0, an errno value, or
// kNoMountId.
int whereOf(int dirfd, const char* name, Where& w, struct statx* out = nullptr);

// The error for what whereOf gave for `path`.
base::Status whereFailure(const std::string& path, int e);

// The exact form of `path` (see exactPath), which must be the scanned folder
// `root` or lie below it. Errors are reasons, to be prefixed with the path.
base::Result<std::string> exactPathBelow(const std::string& root, const std::string& path);

// The folder that holds an item, opened.
struct OpenParent {
  Fd fd;             // O_PATH: good for *at calls; reopen "." to read it
  std::string dir;   // its path
  std::string name;  // the item's name in it ("/" for the root "/")
};

// Opens the folder of `path`, a path that exactPathBelow gave for `root`. The
// root's own path is resolved as the system resolves it, as it was when it was
// scanned; each folder below the root is opened in its parent without
// following a link, and one that is a link now fails with "<folder> changed
// type since the scan"; one that is now the root of another mount fails with
// "<folder> is on another mounted file system". Errors name what failed.
base::Result<OpenParent> openParentBelow(const std::string& root, const std::string& path);

// Whether the error is that of a folder on the way that is a link now.
bool isLinkOnTheWay(const base::Error& e);
// Whether the error is that of a folder on the way that is another mount now.
bool isMountOnTheWay(const base::Error& e);

}  // namespace ostrel::platform
