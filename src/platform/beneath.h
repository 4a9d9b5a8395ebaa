#pragma once
// Reaching an item below the scanned folder without following a link that
// appeared in its place since the scan.

#include <unistd.h>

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
// type since the scan". Errors name what failed.
base::Result<OpenParent> openParentBelow(const std::string& root, const std::string& path);

// Whether the error is that of a folder on the way that is a link now.
bool isLinkOnTheWay(const base::Error& e);

}  // namespace ostrel::platform
