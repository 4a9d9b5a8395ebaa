#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/beneath.h"
#include "platform/items.h"
#include "platform/mounts.h"
#include "platform/pathtext.h"

namespace ostrel::platform {

using base::Error;
using base::Status;

namespace {

Status refuseMount(const std::string& path) {
  return base::failf("{} is on another mounted file system", path);
}

// ---- permanent delete ----

// Folders held open at once; deeper ones are reopened from their child.
constexpr size_t kOpenFolders = 16;

// Deletes one item in an open folder, depth first. Folders are entered through
// descriptors opened without following links, and one on another mount (a
// bind mount included) is not entered.
class TreeRemover {
 public:
  TreeRemover(int base, std::string basePath, const Where& home)
      : base_(base), basePath_(std::move(basePath)), home_(home) {}
  TreeRemover(const TreeRemover&) = delete;
  TreeRemover& operator=(const TreeRemover&) = delete;
  ~TreeRemover() {
    for (auto& f : stack_) {
      if (f.dir != nullptr) ::closedir(f.dir);
    }
  }

  Status run(const std::string& name) {
    if (auto st = visit(base_, name.c_str()); !st) return st;
    while (!stack_.empty()) {
      DIR* d = stack_.back().dir;
      errno = 0;
      dirent* e = ::readdir(d);
      if (e == nullptr) {
        if (errno != 0) return osFail(pathOf(stack_.size()), errno);
        if (auto st = leave(); !st) return st;
        continue;
      }
      const char* entry = e->d_name;
      if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
      if (auto st = visit(::dirfd(d), entry); !st) return st;
    }
    return {};
  }

 private:
  struct Frame {
    std::string name;
    uint64_t ino = 0;
    DIR* dir = nullptr;  // null while it is closed to bound the descriptors held
  };

  // The path of the item at `depth` (1 for the item deleted), with `leaf`
  // below it when given.
  std::string pathOf(size_t depth, std::string_view leaf = {}) const {
    std::string p = basePath_;
    auto add = [&](std::string_view n) {
      if (p.empty() || p.back() != '/') p += '/';
      p += n;
    };
    for (size_t i = 0; i < depth; ++i) add(stack_[i].name);
    if (!leaf.empty()) add(leaf);
    return p;
  }

  static Status osFail(const std::string& path, int e) { return std::unexpected(Error::wrap(path, Error::os(e))); }

  // Deletes a non-folder entry, or opens a folder entry and enters it.
  Status visit(int dirfd, const char* entry) {
    Where w;
    struct statx sx;
    if (int e = whereOf(dirfd, entry, w, &sx); e != 0) return whereFailure(pathOf(stack_.size(), entry), e);
    if (w != home_) return refuseMount(pathOf(stack_.size(), entry));
    if (!S_ISDIR(sx.stx_mode)) {
      if (::unlinkat(dirfd, entry, 0) != 0) return osFail(pathOf(stack_.size(), entry), errno);
      return {};
    }
    Fd fd(::openat(dirfd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return osFail(pathOf(stack_.size(), entry), errno);
    // What was opened is what is checked: a folder swapped for a mount after
    // the status was read is still refused.
    Where opened;
    if (int e = whereOf(fd.get(), "", opened, &sx); e != 0) return whereFailure(pathOf(stack_.size(), entry), e);
    if (opened != home_) return refuseMount(pathOf(stack_.size(), entry));
    DIR* d = ::fdopendir(fd.get());
    if (d == nullptr) return osFail(pathOf(stack_.size(), entry), errno);
    fd.release();
    stack_.push_back(Frame{entry, sx.stx_ino, d});
    if (stack_.size() - firstOpen_ > kOpenFolders) {
      ::closedir(stack_[firstOpen_].dir);
      stack_[firstOpen_++].dir = nullptr;
    }
    return {};
  }

  // Removes the emptied folder on top from its parent.
  Status leave() {
    const size_t depth = stack_.size();
    Frame& done = stack_.back();
    int parent = base_;
    if (depth >= 2) {
      Frame& up = stack_[depth - 2];
      if (up.dir == nullptr) {
        if (auto st = reopen(::dirfd(done.dir), up, depth - 1); !st) return st;
        firstOpen_ = depth - 2;
      }
      parent = ::dirfd(up.dir);
    }
    const std::string path = pathOf(depth);
    const std::string name = std::move(done.name);
    ::closedir(done.dir);
    stack_.pop_back();
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return osFail(path, errno);
    return {};
  }

  // Opens a closed folder again through its child's "..": it must still be
  // the folder that was entered, on the same mount.
  Status reopen(int child, Frame& f, size_t depth) {
    Fd fd(::openat(child, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return osFail(pathOf(depth), errno);
    Where w;
    struct statx sx;
    if (int e = whereOf(fd.get(), "", w, &sx); e != 0) return whereFailure(pathOf(depth), e);
    if (w != home_ || sx.stx_ino != f.ino) return base::failf("{} was moved while it was being deleted", pathOf(depth));
    f.dir = ::fdopendir(fd.get());
    if (f.dir == nullptr) return osFail(pathOf(depth), errno);
    fd.release();
    return {};
  }

  int base_;
  std::string basePath_;
  Where home_;
  std::vector<Frame> stack_;
  size_t firstOpen_ = 0;  // frames below it are closed
};

Status deleteForGood(const std::string& root, const std::string& path) {
  if (path == "/") return base::failf("{} cannot be deleted", path);
  auto parent = openParentBelow(root, path);
  if (!parent) return std::unexpected(parent.error());
  const std::string& dir = parent->dir;
  Where home;
  if (int e = whereOf(parent->fd.get(), "", home); e != 0) return whereFailure(dir, e);
  return TreeRemover(parent->fd.get(), dir, home).run(parent->name);
}

// ---- trash ----

// The folder the home trash lives in. Without a usable home there is none:
// a made-up one would put the Trash at the top of the system drive.
base::Result<std::string> dataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return base::fail("there is no home folder for the Trash: HOME is not set");
  if (home[0] != '/') return base::failf("there is no home folder for the Trash: HOME ({}) is not absolute", home);
  struct stat st;
  if (::stat(home, &st) != 0) return std::unexpected(Error::wrap(home, Error::os(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(Error::wrap(home, Error::os(ENOTDIR)));
  return joinPath(home, ".local/share");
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
  auto dataDir = dataHome();
  if (!dataDir) return std::unexpected(dataDir.error());
  const std::string& home = *dataDir;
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

// Whether a mount point lies inside the folder at `real` (a real path).
base::Result<bool> holdsMount(const std::string& real) {
  auto table = readMountTable();
  if (!table) return std::unexpected(table.error());
  for (const auto& m : *table) {
    if (m.point.size() > real.size() && m.point.starts_with(real) && m.point[real.size()] == '/') return true;
  }
  return false;
}

// Trash entries are named after the item, cut where the name and its
// ".trashinfo" would be too long for a file name; the info file keeps the
// whole original path.
std::string trashEntryName(const std::string& name, int n) {
  const std::string suffix = n == 1 ? "" : fmt::format(".{}", n);
  const size_t room = NAME_MAX - std::strlen(".trashinfo") - suffix.size();
  if (name.size() <= room) return name + suffix;
  size_t cut = room;
  // Never split a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + suffix;
}

// The real path of an open folder: the one that was opened, whatever its
// path names by now.
base::Result<std::string> realPathOf(int fd, const std::string& dir) {
  char real[PATH_MAX];
  const ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), real, sizeof real - 1);
  if (n > 0 && n < static_cast<ssize_t>(sizeof real - 1) && real[0] == '/')
    return std::string(real, static_cast<size_t>(n));
  if (::realpath(dir.c_str(), real) == nullptr) return std::unexpected(Error::wrap(dir, Error::os(errno)));
  return std::string(real);
}

Status moveToTrash(const std::string& root, const std::string& path) {
  if (path == "/") return base::failf("{} cannot be moved to the Trash", path);
  auto opened = openParentBelow(root, path);
  if (!opened) return std::unexpected(opened.error());
  const Fd& parent = opened->fd;
  const std::string& dir = opened->dir;
  const std::string& name = opened->name;
  // Everything is checked before any trash folder is made or anything moves.
  Where home, here;
  struct statx item;
  if (int e = whereOf(parent.get(), "", home); e != 0) return whereFailure(dir, e);
  if (int e = whereOf(parent.get(), name.c_str(), here, &item); e != 0) return whereFailure(path, e);
  if (here != home) return refuseMount(path);
  auto real = realPathOf(parent.get(), dir);
  if (!real) return std::unexpected(real.error());
  const std::string& realParent = *real;
  const std::string original = joinPath(realParent, name);
  if (S_ISDIR(item.stx_mode)) {
    // Emptying the Trash later would delete the mounted file system's files.
    auto held = holdsMount(original);
    if (!held) return std::unexpected(held.error());
    if (*held) return base::failf("{} contains another mounted file system", path);
  }

  auto place = trashFor(realParent, makedev(item.stx_dev_major, item.stx_dev_minor));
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
    const std::string entry = trashEntryName(name, n);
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
    if (::renameat2(parent.get(), name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    e = errno;
    if (e == EINVAL || e == ENOSYS || e == ENOTSUP) {
      struct stat st;
      if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
        if (::renameat(parent.get(), name.c_str(), AT_FDCWD, target.c_str()) == 0) return {};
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

base::Result<bool> DeleteItems(WindowHandle, const std::string& root, std::span<const std::string> paths,
                               bool recycle) {
  auto failed = [&](const std::string& p, const Error& e) {
    const std::string what = recycle ? fmt::format("Could not move {} to the Trash", p)
                                     : fmt::format("Could not delete {}", p);
    return std::unexpected(Error::wrap(what, e));
  };
  std::vector<std::string> exact;
  exact.reserve(paths.size());
  for (const auto& p : paths) {
    auto e = exactPathBelow(root, p);
    if (!e) return failed(p, e.error());
    exact.push_back(std::move(*e));
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (auto st = recycle ? moveToTrash(root, exact[i]) : deleteForGood(root, exact[i]); !st)
      return failed(paths[i], st.error());
  }
  return false;
}

}  // namespace ostrel::platform
