#include "base/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <utility>

namespace ostrel::base {

namespace {

constexpr size_t bufferBytes = 64 << 10;
constexpr int waitTickMs = 50;

std::string randomPart() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s(12, ' ');
  for (char& c : s) c = alphabet[rd() % (sizeof alphabet - 1)];
  return s;
}

// Named temporary files not yet renamed or removed, for a process that dies.
std::mutex namedMu;
std::set<std::string>& namedTemporaries() {
  static std::set<std::string> names;
  return names;
}
void track(const std::string& path, bool live) {
  std::lock_guard lock(namedMu);
  if (live) {
    namedTemporaries().insert(path);
  } else {
    namedTemporaries().erase(path);
  }
}

Status osFailure(int e) { return std::unexpected(Error::os(e)); }

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The status of the file path reaches, links followed as open(2) follows
// them; 0 or the failure's errno.
int reach(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return errno;
  const int e = ::fstat(fd, &st) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

// A copy of a descriptor of this process that is open for writing on the
// file path reaches, or -1. However the path is spelt (/dev/stdout,
// /proc/thread-self/fd/1, the file's own name), the caller set that
// descriptor up to be written, at its offset and in its append mode.
int descriptorReaching(const std::string& path) {
  struct stat want {};
  if (reach(path, want) != 0) return -1;
  auto writableOnIt = [&](int fd) {
    const int fl = ::fcntl(fd, F_GETFL);
    struct stat st {};
    return fl >= 0 && (fl & O_ACCMODE) != O_RDONLY && ::fstat(fd, &st) == 0 && sameFile(st, want);
  };
  auto take = [&](int fd) {
    if (!writableOnIt(fd)) return -1;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // The number may have been closed and reused meanwhile.
    if (copy >= 0 && !writableOnIt(copy)) {
      ::close(copy);
      return -1;
    }
    return copy;
  };
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) {
    for (int fd = 0; fd < 1024; ++fd) {
      if (const int copy = take(fd); copy >= 0) return copy;
    }
    return -1;
  }
  int found = -1;
  while (found < 0) {
    const dirent* e = ::readdir(fds);
    if (e == nullptr) break;
    int fd = -1;
    const char* end = e->d_name + std::strlen(e->d_name);
    auto [at, ec] = std::from_chars(e->d_name, end, fd);
    if (ec != std::errc{} || at != end || fd == ::dirfd(fds)) continue;
    found = take(fd);
  }
  ::closedir(fds);
  return found;
}

// Whether a missing name in dir is a closed descriptor: the descriptor
// folders of /proc, where nothing can be made.
bool closedDescriptor(int dir, const std::string& name) {
  struct statfs fs {};
  if (::fstatfs(dir, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return false;
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// Folder part ("" for a bare name) and last name of a path.
std::pair<std::string, std::string> splitPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

int openFolder(const std::string& dirPath) {
  for (;;) {
    const int fd = ::open(dirPath.empty() ? "." : dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd > 2) return fd;
    if (fd >= 0) {
      // Above the standard three: a closed standard output must stay closed
      // to a later look through /dev/stdout.
      const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      return high;
    }
    if (errno != EINTR) return fd;
  }
}

// Waits a tick for a FIFO's reader or a full pipe; false when cancelled.
bool waitTick(const Cancel& cancel, int fd) {
  if (cancel.cancelled()) return false;
  if (fd >= 0) {
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, waitTickMs);
  } else {
    ::poll(nullptr, 0, waitTickMs);
  }
  return !cancel.cancelled();
}

// Whether the link name in dir leads to a closed descriptor (/dev/stdout
// with nothing open as standard output).
bool leadsToClosedDescriptor(int dir, const std::string& name) {
  std::string text(4096, '\0');
  const ssize_t len = ::readlinkat(dir, name.c_str(), text.data(), text.size());
  if (len <= 0 || size_t(len) >= text.size()) return false;
  text.resize(size_t(len));
  auto [folder, last] = splitPath(text);
  const int at = ::openat(dir, folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return false;
  const bool closed = closedDescriptor(at, last);
  ::close(at);
  return closed;
}

}  // namespace

Result<AtomicFile> AtomicFile::Create(std::string_view target, std::string_view prefix, const Options& opts) {
  AtomicFile f;
  f.target_ = std::string(target);
  f.cancel_ = opts.cancel;
  if (const int fd = descriptorReaching(f.target_); fd >= 0) {
    // A copy, so that closing ours leaves the caller's.
    f.fd_ = fd;
    f.inPlace_ = true;
    return f;
  }
  auto [dirPath, name] = splitPath(target);
  if (name.empty() || name == "." || name == "..") return std::unexpected(Error::os(EISDIR));
  const int dir = openFolder(dirPath);
  if (dir < 0) return std::unexpected(Error::os(errno));
  if (Status st = f.resolve(dir, std::move(dirPath), std::move(name), prefix, opts); !st) {
    f.Discard();
    return std::unexpected(std::move(st.error()));
  }
  return f;
}

// Decides what to do with name in dir, which this object now owns.
Status AtomicFile::resolve(int dir, std::string dirPath, std::string name, std::string_view prefix,
                           const Options& opts) {
  dir_ = dir;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return osFailure(errno);
    if (closedDescriptor(dir, name)) return osFailure(EBADF);
    return replaceIn(dir, std::move(dirPath), std::move(name), prefix, opts);
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    // A folder is never written; its rename fails and leaves it as it is.
    return replaceIn(dir, std::move(dirPath), std::move(name), prefix, opts);
  }
  if (!S_ISLNK(st.st_mode)) return openInPlace("", dir, name.c_str(), S_ISFIFO(st.st_mode));

  // Let the kernel follow the link, with its rules for links in shared folders.
  int resolved = ::openat(dir, name.c_str(), O_PATH | O_CLOEXEC);
  if (resolved < 0) {
    if (errno != ENOENT) return osFailure(errno);
    // A link to a file not made yet: make it, as open(2) would.
    resolved = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (resolved < 0) return osFailure(errno == ENOENT && leadsToClosedDescriptor(dir, name) ? EBADF : errno);
    struct stat made {};
    if (::fstat(resolved, &made) == 0 && S_ISREG(made.st_mode) && made.st_size == 0) {
      created_ = true;
      createdDev_ = made.st_dev;
      createdIno_ = made.st_ino;
    }
  }
  struct stat real {};
  if (::fstat(resolved, &real) != 0) {
    const int e = errno;
    ::close(resolved);
    return osFailure(e);
  }
  if (!S_ISREG(real.st_mode)) {
    // Reopening through the descriptor opens that very file, not a path again.
    Status in = openInPlace(procPath(resolved), -1, nullptr, S_ISFIFO(real.st_mode));
    ::close(resolved);
    return in;
  }
  std::string where(4096, '\0');
  const ssize_t len = ::readlink(procPath(resolved).c_str(), where.data(), where.size());
  ::close(resolved);
  if (len <= 0 || size_t(len) >= where.size() || where[0] != '/') return osFailure(len < 0 ? errno : ENAMETOOLONG);
  where.resize(size_t(len));
  auto [realDir, realName] = splitPath(where);
  const int rdir = openFolder(realDir);
  if (rdir < 0) return osFailure(errno);
  // Only the file the link led to may be replaced.
  struct stat again {};
  if (::fstatat(rdir, realName.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_dev != real.st_dev ||
      again.st_ino != real.st_ino) {
    ::close(rdir);
    return osFailure(ESTALE);
  }
  ::close(dir_);
  dir_ = rdir;
  if (created_) name_ = realName;  // what Discard removes
  return replaceIn(rdir, std::move(realDir), std::move(realName), prefix, opts);
}

Status AtomicFile::replaceIn(int dir, std::string dirPath, std::string name, std::string_view prefix,
                             const Options& opts) {
  dir_ = dir;
  name_ = std::move(name);
  prefix_ = std::string(prefix);
  int fd = -1;
  if (!opts.named) {
    // 0666 lets the umask (and a default ACL) decide, as for any new file.
    fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    unnamed_ = fd >= 0;
  }
  int err = 0;
  for (int attempt = 0; fd < 0; ++attempt) {
    std::string temp = std::string(prefix) + randomPart();
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      temp_ = temp;
      tempPath_ = dirPath + temp;
      track(tempPath_, true);
      break;
    }
    err = errno;
    if (err != EEXIST || attempt >= 100) break;
  }
  struct stat st {};
  const bool regular = ::fstatat(dir, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  if (fd < 0) {
    if (opts.inPlaceFallback && regular) {
      regularInPlace_ = true;
      return openInPlace("", dir, name_.c_str(), false);
    }
    return osFailure(err);
  }
  fd_ = fd;
  // Before any content is written, so that a private file never shows it.
  if (regular && ::fchmod(fd_, st.st_mode & 07777) != 0) return osFailure(errno);
  return {};
}

// Opens the target itself for writing: by path when dir is -1, else by name
// in dir without following a link.
Status AtomicFile::openInPlace(const std::string& path, int dir, const char* name, bool fifo) {
  int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  if (regularInPlace_) {
    flags |= O_TRUNC;
  } else {
    // Waits for a reader or for room go through poll, so a cancel stops them.
    flags |= O_NONBLOCK;
  }
  for (;;) {
    const int fd = dir >= 0 ? ::openat(dir, name, flags | O_NOFOLLOW) : ::open(path.c_str(), flags);
    if (fd >= 0) {
      fd_ = fd;
      break;
    }
    if (errno == EINTR) continue;
    // A FIFO without a reader yet.
    if (errno == ENXIO && fifo) {
      if (!waitTick(cancel_, -1)) return std::unexpected(cancel_.err());
      continue;
    }
    return osFailure(errno);
  }
  inPlace_ = true;
  return {};
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept { *this = std::move(other); }

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    target_ = std::move(other.target_);
    cancel_ = std::move(other.cancel_);
    fd_ = std::exchange(other.fd_, -1);
    dir_ = std::exchange(other.dir_, -1);
    name_ = std::move(other.name_);
    prefix_ = std::move(other.prefix_);
    temp_ = std::exchange(other.temp_, {});
    tempPath_ = std::exchange(other.tempPath_, {});
    unnamed_ = std::exchange(other.unnamed_, false);
    inPlace_ = std::exchange(other.inPlace_, false);
    regularInPlace_ = std::exchange(other.regularInPlace_, false);
    created_ = std::exchange(other.created_, false);
    createdDev_ = other.createdDev_;
    createdIno_ = other.createdIno_;
    buf_ = std::move(other.buf_);
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

Status AtomicFile::writeAll(const char* p, size_t n) {
  if (fd_ < 0) return osFailure(EBADF);
  while (n > 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      // A descriptor someone else made non-blocking waits the same way.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!waitTick(cancel_, fd_)) return std::unexpected(cancel_.err());
        continue;
      }
      return osFailure(errno);
    }
    p += w;
    n -= size_t(w);
  }
  return {};
}

Status AtomicFile::flush() {
  if (buf_.empty()) return {};
  Status st = writeAll(buf_.data(), buf_.size());
  buf_.clear();
  return st;
}

Status AtomicFile::Write(std::string_view bytes) {
  if (buf_.size() + bytes.size() <= bufferBytes) {
    if (buf_.capacity() < bufferBytes) buf_.reserve(bufferBytes);
    buf_.append(bytes);
    return {};
  }
  Status st = flush();
  if (!st) return st;
  if (bytes.size() >= bufferBytes) return writeAll(bytes.data(), bytes.size());
  buf_.append(bytes);
  return {};
}

// Gives the written file the target's name.
Status AtomicFile::putInPlace() {
  if (!unnamed_) {
    if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) return osFailure(errno);
    track(tempPath_, false);
    temp_.clear();
    tempPath_.clear();
    return {};
  }
  auto linkAs = [&](const std::string& as) {
    if (::linkat(AT_FDCWD, procPath(fd_).c_str(), dir_, as.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    // Without /proc only the privileged form is left.
    if (errno == ENOENT && ::linkat(fd_, "", dir_, as.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
  };
  // A new target gets its name at once; an existing one is replaced by a rename.
  int e = created_ ? EEXIST : linkAs(name_);
  if (e == 0) return {};
  if (e != EEXIST) return osFailure(e);
  std::string temp;
  for (int attempt = 0;; ++attempt) {
    temp = prefix_ + randomPart();
    e = linkAs(temp);
    if (e == 0) break;
    if (e != EEXIST || attempt >= 100) return osFailure(e);
  }
  if (::renameat(dir_, temp.c_str(), dir_, name_.c_str()) != 0) {
    e = errno;
    ::unlinkat(dir_, temp.c_str(), 0);
    return osFailure(e);
  }
  return {};
}

Status AtomicFile::Commit(bool sync) {
  Status st = flush();
  if (st && sync && (!inPlace_ || regularInPlace_) && ::fsync(fd_) != 0) st = osFailure(errno);
  if (st && inPlace_) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) st = osFailure(errno);
  } else if (st && unnamed_) {
    st = putInPlace();
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && st) st = osFailure(errno);
  } else if (st) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) st = osFailure(errno);
    if (st) st = putInPlace();
  }
  if (!st) {
    Discard();
    return st;
  }
  created_ = false;
  regularInPlace_ = false;
  closeAll();
  return st;
}

void AtomicFile::closeAll() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (dir_ >= 0) ::close(std::exchange(dir_, -1));
  buf_.clear();
}

void AtomicFile::Discard() noexcept {
  // A half-written copy must not pass for the export.
  if (regularInPlace_ && fd_ >= 0) (void)::ftruncate(fd_, 0);
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (dir_ >= 0 && !temp_.empty()) {
    ::unlinkat(dir_, temp_.c_str(), 0);
    track(tempPath_, false);
  }
  temp_.clear();
  tempPath_.clear();
  if (created_ && dir_ >= 0) {
    struct stat st {};
    if (::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == createdDev_ &&
        st.st_ino == createdIno_ && st.st_size == 0) {
      ::unlinkat(dir_, name_.c_str(), 0);
    }
  }
  created_ = false;
  regularInPlace_ = false;
  closeAll();
}

bool AtomicFile::SameTarget(std::string_view a, std::string_view b) {
  const std::string pathA(a), pathB(b);
  struct stat sa {}, sb {};
  const int missA = reach(pathA, sa), missB = reach(pathB, sb);
  if (missA == 0 || missB == 0) return missA == 0 && missB == 0 && sameFile(sa, sb);
  if (missA != ENOENT || missB != ENOENT) return false;
  // Only the file system knows which names it takes as one (one that ignores
  // case, say): the first is made for the moment and the second looked up.
  const int made = ::open(pathA.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (made < 0) return false;
  struct stat ms {};
  if (::fstat(made, &ms) != 0) {
    ::close(made);
    return false;
  }
  const bool same = reach(pathB, sb) == 0 && sameFile(ms, sb);
  // Made where a link led, perhaps: the kernel knows the file's own path.
  std::string where(4096, '\0');
  const ssize_t len = ::readlink(procPath(made).c_str(), where.data(), where.size());
  where.resize(len > 0 && size_t(len) < where.size() && where[0] == '/' ? size_t(len) : 0);
  ::close(made);
  for (const std::string& p : {where, pathA}) {
    struct stat now {};
    if (p.empty() || ::lstat(p.c_str(), &now) != 0 || !sameFile(now, ms)) continue;
    if (S_ISREG(now.st_mode) && now.st_size == 0) ::unlink(p.c_str());
    break;
  }
  return same;
}

void AtomicFile::RemoveNamedTemporaries() noexcept {
  std::lock_guard lock(namedMu);
  for (const std::string& path : namedTemporaries()) ::unlink(path.c_str());
  namedTemporaries().clear();
}

}  // namespace ostrel::base
