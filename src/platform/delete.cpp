#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits.h>

#include <string>
#include <vector>

#include "platform/items.h"
#include "platform/pathtext.h"

namespace ostrel::platform {

using base::Error;
using base::Status;

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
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

// ---- permanent delete ----

struct Where {
  bool byMount;  // the kernel gives mount IDs; else devices are compared
  uint64_t mount;
  uint64_t dev;
  bool operator==(const Where&) const = default;
};

int whereOf(int dirfd, const char* name, int flags, Where& w, mode_t* mode = nullptr) {
  struct statx sx;
  if (::statx(dirfd, name, flags, STATX_TYPE | STATX_MNT_ID, &sx) != 0) return errno;
  w.byMount = (sx.stx_mask & STATX_MNT_ID) != 0;
  w.mount = w.byMount ? sx.stx_mnt_id : 0;
  w.dev = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  if (mode != nullptr) *mode = sx.stx_mode;
  return 0;
}

Status refuseMount(const std::string& path) {
  return base::failf("{} is on another mounted file system", path);
}

// Deletes `name` in the open folder `base` (at `basePath`), which is on mount
// `home`. Folders are entered through descriptors opened without following
// links, and one on another mount (a bind mount included) is not entered.
Status removeTree(int base, const std::string& basePath, const std::string& name, const Where& home) {
  struct Frame {
    DIR* dir;
    std::string name;  // in the frame below
    std::string path;
  };
  std::vector<Frame> stack;
  auto closeAll = [&] {
    for (auto& f : stack) ::closedir(f.dir);
    stack.clear();
  };
  auto osFail = [&](const std::string& path, int e) -> Status {
    closeAll();
    return std::unexpected(Error::wrap(path, Error::os(e)));
  };
  // Opens a folder entry and pushes it, or deletes a non-folder entry.
  auto handle = [&](int dirfd, const std::string& parentPath, const std::string& entry) -> Status {
    const std::string path = joinPath(parentPath, entry);
    Where w{};
    mode_t mode = 0;
    if (int e = whereOf(dirfd, entry.c_str(), AT_SYMLINK_NOFOLLOW, w, &mode); e != 0) return osFail(path, e);
    if (!(w == home)) {
      closeAll();
      return refuseMount(path);
    }
    if (!S_ISDIR(mode)) {
      if (::unlinkat(dirfd, entry.c_str(), 0) != 0) return osFail(path, errno);
      return {};
    }
    int fd = ::openat(dirfd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return osFail(path, errno);
    // What was opened is what is checked: a folder swapped for a mount after
    // the status was read is still refused.
    Where opened{};
    if (int e = whereOf(fd, "", AT_EMPTY_PATH, opened); e != 0) {
      ::close(fd);
      return osFail(path, e);
    }
    if (!(opened == home)) {
      ::close(fd);
      closeAll();
      return refuseMount(path);
    }
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      int e = errno;
      ::close(fd);
      return osFail(path, e);
    }
    stack.push_back(Frame{d, entry, path});
    return {};
  };

  if (auto st = handle(base, basePath, name); !st) return st;
  while (!stack.empty()) {
    DIR* d = stack.back().dir;
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) return osFail(stack.back().path, errno);
      Frame done = std::move(stack.back());
      stack.pop_back();
      ::closedir(done.dir);
      int parent = stack.empty() ? base : ::dirfd(stack.back().dir);
      if (::unlinkat(parent, done.name.c_str(), AT_REMOVEDIR) != 0) return osFail(done.path, errno);
      continue;
    }
    std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    std::string parentPath = stack.back().path;
    if (auto st = handle(::dirfd(d), parentPath, entry); !st) return st;
  }
  return {};
}

Status deleteForGood(const std::string& path) {
  const std::string clean = cleanPath(path);
  const std::string name = baseName(clean);
  if (name == "/" || name == "." || name == "..") return base::failf("{} cannot be deleted", path);
  const std::string dir = parentPath(clean);
  Fd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return std::unexpected(Error::wrap(dir, Error::os(errno)));
  Where home{};
  if (int e = whereOf(parent.get(), "", AT_EMPTY_PATH, home); e != 0)
    return std::unexpected(Error::wrap(dir, Error::os(e)));
  return removeTree(parent.get(), dir, name, home);
}

// ---- trash ----

std::string dataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return fmt::format("{}/.local/share", home != nullptr ? home : "");
}

int makeDirs(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }
  if (errno != ENOENT) return errno;
  std::string parent = parentPath(path);
  if (parent == path) return ENOENT;
  if (int e = makeDirs(parent, 0700); e != 0) return e;
  return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST ? 0 : errno;
}

// The top directory of the file system holding `dir` (a real path) on device `dev`.
std::string topDirectory(std::string dir, dev_t dev) {
  while (dir != "/") {
    std::string up = parentPath(dir);
    struct stat st;
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    dir = std::move(up);
  }
  return dir;
}

struct TrashPlace {
  std::string dir;      // holds files/ and info/
  std::string topdir;   // empty for the home trash, whose paths are absolute
};

base::Result<TrashPlace> trashFor(const std::string& realParent, dev_t dev) {
  const std::string home = dataHome();
  const std::string homeTrash = home + "/Trash";
  if (int e = makeDirs(homeTrash, 0700); e == 0) {
    struct stat st;
    if (::stat(homeTrash.c_str(), &st) == 0 && st.st_dev == dev) return TrashPlace{homeTrash, ""};
  } else {
    struct stat st;
    // A home trash that cannot be made only matters on its own file system.
    if (::stat(home.c_str(), &st) != 0 || st.st_dev == dev)
      return std::unexpected(Error::wrap(homeTrash, Error::os(e)));
  }
  const std::string top = topDirectory(realParent, dev);
  const uid_t uid = ::geteuid();
  const std::string shared = joinPath(top, ".Trash");
  struct stat st;
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    std::string mine = fmt::format("{}/{}", shared, uid);
    if (makeDirs(mine, 0700) == 0 && ::lstat(mine.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == uid && st.st_dev == dev)
      return TrashPlace{mine, top};
  }
  std::string own = joinPath(top, fmt::format(".Trash-{}", uid));
  if (int e = makeDirs(own, 0700); e != 0) return std::unexpected(Error::wrap(own, Error::os(e)));
  if (::lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || st.st_dev != dev)
    return base::failf("{} is not a usable trash folder", own);
  return TrashPlace{own, top};
}

Status moveToTrash(const std::string& path) {
  const std::string clean = cleanPath(path);
  const std::string name = baseName(clean);
  if (clean.empty() || clean.front() != '/' || name == "/" || name == "..")
    return base::failf("{} cannot be moved to the Trash", path);
  struct stat item;
  if (::lstat(clean.c_str(), &item) != 0) return std::unexpected(Error::os(errno));
  char real[PATH_MAX];
  if (::realpath(parentPath(clean).c_str(), real) == nullptr) return std::unexpected(Error::os(errno));
  const std::string realParent = real;
  const std::string original = joinPath(realParent, name);

  auto place = trashFor(realParent, item.st_dev);
  if (!place) return std::unexpected(place.error());
  const std::string files = place->dir + "/files";
  const std::string info = place->dir + "/info";
  for (const auto& d : {files, info}) {
    if (int e = makeDirs(d, 0700); e != 0) return std::unexpected(Error::wrap(d, Error::os(e)));
  }
  std::string recorded = original;
  if (!place->topdir.empty()) {
    recorded = place->topdir == "/" ? original.substr(1) : original.substr(place->topdir.size() + 1);
  }

  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  const std::string record =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", percentEncodePath(recorded), stamp);

  for (int n = 1; n < 10000; ++n) {
    std::string entry = n == 1 ? name : fmt::format("{}.{}", name, n);
    std::string infoPath = fmt::format("{}/{}.trashinfo", info, entry);
    // The info file is the claim on the name: created exclusively, as the
    // freedesktop Trash rules ask.
    int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(Error::wrap(infoPath, Error::os(errno)));
    }
    bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    int e = written ? 0 : (errno != 0 ? errno : EIO);
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e != 0) {
      ::unlink(infoPath.c_str());
      return std::unexpected(Error::wrap(infoPath, Error::os(e)));
    }
    std::string target = fmt::format("{}/{}", files, entry);
    if (::renameat2(AT_FDCWD, clean.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    e = errno;
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
      struct stat st;
      if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
        if (::rename(clean.c_str(), target.c_str()) == 0) return {};
        e = errno;
      } else {
        e = EEXIST;
      }
    }
    ::unlink(infoPath.c_str());
    if (e == EEXIST) continue;
    return std::unexpected(Error::os(e));
  }
  return std::unexpected(Error::os(EEXIST));
}

}  // namespace

base::Result<bool> DeleteItems(WindowHandle, std::span<const std::string> paths, bool recycle) {
  for (const auto& p : paths) {
    if (p.find('\0') != std::string::npos) return base::fail("a path holds a zero byte");
  }
  for (const auto& p : paths) {
    if (recycle) {
      if (auto st = moveToTrash(p); !st)
        return std::unexpected(Error::wrap(fmt::format("Could not move {} to the Trash", p), st.error()));
    } else if (auto st = deleteForGood(p); !st) {
      return std::unexpected(Error::wrap(fmt::format("Could not delete {}", p), st.error()));
    }
  }
  return false;
}

}  // namespace ostrel::platform
