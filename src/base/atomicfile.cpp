#include "base/atomicfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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

// The descriptor a path names by itself, or -1: these names must reach the
// descriptor the caller set up, not a reopened file behind it.
int descriptorNamed(std::string_view path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view digits = path.substr(prefix.size());
    int n = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc{} && end == digits.data() + digits.size() && !digits.empty() && n >= 0) return n;
  }
  return -1;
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
    if (fd >= 0 || errno != EINTR) return fd;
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

}  // namespace

Result<AtomicFile> AtomicFile::Create(std::string_view target, std::string_view prefix, const Options& opts) {
  AtomicFile f;
  f.target_ = std::string(target);
  f.cancel_ = opts.cancel;
  if (const int n = descriptorNamed(target); n >= 0) {
    // A copy, so that closing ours leaves the caller's; offset and append
    // mode are shared with it.
    const int fd = ::fcntl(n, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return std::unexpected(Error::os(errno));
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
    if (resolved < 0) return osFailure(errno);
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

void AtomicFile::RemoveNamedTemporaries() noexcept {
  std::lock_guard lock(namedMu);
  for (const std::string& path : namedTemporaries()) ::unlink(path.c_str());
  namedTemporaries().clear();
}

}  // namespace ostrel::base
