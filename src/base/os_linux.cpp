// Linux backend: *at calls on O_PATH folders, O_TMPFILE, /proc for the
// descriptors, mmap, the affinity mask and blocked signals taken by
// sigtimedwait.

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/os.h"

namespace ostrel::base::os {

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::unexpected<Error> failure(int e) { return std::unexpected(Error::os(e)); }

int at(Handle dir) noexcept { return dir == NoHandle ? AT_FDCWD : dir; }

std::string procPath(Handle h) { return "/proc/self/fd/" + std::to_string(h); }

FileInfo infoFrom(const struct stat& st) noexcept {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = Kind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = Kind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = Kind::Link;
  } else if (S_ISFIFO(st.st_mode)) {
    info.kind = Kind::Fifo;
  }
  info.key = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  info.size = uint64_t(st.st_size);
  info.permissions = uint32_t(st.st_mode & 07777);
  return info;
}

Result<Handle> opened(int fd) {
  if (fd < 0) return failure(errno);
  return fd;
}

Status done(int rc) {
  if (rc != 0) return failure(errno);
  return {};
}

// openat, again when a signal came between.
Result<Handle> openAgain(int dir, const char* name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(dir, name, flags, mode);
    if (fd >= 0 || errno != EINTR) return opened(fd);
  }
}

Result<std::string> readLink(int dir, const char* name) {
  std::string text(4096, '\0');
  const ssize_t len = ::readlinkat(dir, name, text.data(), text.size());
  if (len < 0) return failure(errno);
  if (len == 0 || size_t(len) >= text.size()) return failure(ENAMETOOLONG);
  text.resize(size_t(len));
  return text;
}

int writeFlags(bool truncate) noexcept {
  return O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : O_NONBLOCK);
}

}  // namespace

Result<FileInfo> infoOf(Handle h) {
  struct stat st {};
  if (::fstat(h, &st) != 0) return failure(errno);
  return infoFrom(st);
}

Result<FileInfo> infoAt(Handle dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(at(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(errno);
  return infoFrom(st);
}

Result<Handle> reach(Handle dir, const std::string& name) {
  return opened(::openat(at(dir), name.c_str(), O_PATH | O_CLOEXEC));
}

Result<Handle> openFolderAt(Handle dir, const std::string& path) {
  Result<Handle> fd = openAgain(at(dir), path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (!fd || *fd > 2) return fd;
  const int high = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
  const int e = errno;
  ::close(*fd);
  if (high < 0) return failure(e);
  return high;
}

Result<Handle> openForReading(const std::string& path, bool wait) {
  return opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (wait ? 0 : O_NONBLOCK | O_NOCTTY)));
}

Result<Handle> openForWriting(Handle dir, const std::string& name, bool truncate) {
  return openAgain(at(dir), name.c_str(), writeFlags(truncate) | O_NOFOLLOW);
}

Result<Handle> reopenForWriting(Handle file, bool truncate) {
  // The descriptor's link opens that very file, not a path again.
  return openAgain(AT_FDCWD, procPath(file).c_str(), writeFlags(truncate));
}

Result<Handle> openCreating(Handle dir, const std::string& name, uint32_t permissions) {
  return opened(::openat(at(dir), name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                         mode_t(permissions)));
}

Status close(Handle h) noexcept {
  if (::close(h) != 0) return failure(errno);
  return {};
}

Result<Handle> makeUnnamedTemporary(Handle dir) {
  // 0666 lets the umask (and a default ACL) decide, as for any new file.
  return opened(::openat(at(dir), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
}

Result<Handle> makeTemporary(Handle dir, const std::string& name) {
  return opened(::openat(at(dir), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

Status linkUnnamed(Handle file, Handle dir, const std::string& name) {
  if (::linkat(AT_FDCWD, procPath(file).c_str(), at(dir), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  // Without /proc only the privileged form is left.
  if (errno == ENOENT && ::linkat(file, "", at(dir), name.c_str(), AT_EMPTY_PATH) == 0) return {};
  return failure(errno);
}

Status rename(Handle dir, const std::string& from, const std::string& to) {
  return done(::renameat(at(dir), from.c_str(), at(dir), to.c_str()));
}

Status remove(Handle dir, const std::string& name) noexcept {
  if (::unlinkat(at(dir), name.c_str(), 0) != 0) return failure(errno);
  return {};
}

Status setPermissions(Handle h, uint32_t permissions) { return done(::fchmod(h, mode_t(permissions))); }

Status syncToDisk(Handle h) { return done(::fsync(h)); }

Status empty(Handle h) noexcept {
  if (::ftruncate(h, 0) != 0) return failure(errno);
  return {};
}

Result<size_t> writeSome(Handle h, const char* p, size_t n) {
  for (;;) {
    const ssize_t w = ::write(h, p, n);
    if (w > 0) return size_t(w);
    if (w == 0) continue;
    // A descriptor someone else made non-blocking waits like a full pipe.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return failure(errno);
  }
}

Result<size_t> readAt(Handle h, char* p, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(h, p + got, n - got, off_t(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    if (r == 0) break;
    got += size_t(r);
  }
  return got;
}

void waitForRoom(Handle h, int ms) noexcept {
  if (h == NoHandle) {
    ::poll(nullptr, 0, ms);
    return;
  }
  pollfd p{h, POLLOUT, 0};
  ::poll(&p, 1, ms);
}

Result<std::string> linkText(Handle dir, const std::string& name) { return readLink(at(dir), name.c_str()); }

Result<std::string> pathOf(Handle h) {
  Result<std::string> where = readLink(AT_FDCWD, procPath(h).c_str());
  if (where && where->front() != '/') return failure(ENAMETOOLONG);
  return where;
}

bool onDescriptorFiles(Handle dir) {
  struct statfs fs {};
  return ::fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::vector<Handle> openDescriptors() {
  std::vector<Handle> out;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) {
    for (int fd = 0; fd < 1024; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0) out.push_back(fd);
    }
    return out;
  }
  while (const dirent* e = ::readdir(fds)) {
    int fd = -1;
    const char* end = e->d_name + std::strlen(e->d_name);
    auto [stop, ec] = std::from_chars(e->d_name, end, fd);
    if (ec != std::errc{} || stop != end || fd == ::dirfd(fds)) continue;
    out.push_back(fd);
  }
  ::closedir(fds);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<FileKey> writableIdentity(Handle h) {
  const int fl = ::fcntl(h, F_GETFL);
  struct stat st {};
  if (fl < 0 || (fl & O_ACCMODE) == O_RDONLY || ::fstat(h, &st) != 0) return std::nullopt;
  return FileKey{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

Result<Handle> duplicate(Handle h) { return opened(::fcntl(h, F_DUPFD_CLOEXEC, 3)); }

void* mapMemory(size_t size) noexcept {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void* mapMemoryFilled(size_t size) noexcept {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void unmapMemory(void* p, size_t size) noexcept { ::munmap(p, size); }

bool moveMemory(void* from, size_t size, void* to) noexcept {
  return ::mremap(from, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED;
}

size_t pageBytes() noexcept {
  static const size_t bytes = [] {
    long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? size_t(n) : size_t(4096);
  }();
  return bytes;
}

void adviseHugePages(void* p, size_t size) noexcept { ::madvise(p, size, MADV_HUGEPAGE); }

int usableProcessors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

struct StopSignals::State {
  sigset_t set{};
  sigset_t old{};
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  sigemptyset(&state_->set);
  for (int sig : stopSignals) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&state_->set, sig);
  }
  ::pthread_sigmask(SIG_BLOCK, &state_->set, &state_->old);
}

StopSignals::~StopSignals() {
  // One that came after the last wait is still pending: its work is done.
  sigset_t pending;
  sigpending(&pending);
  for (int sig : stopSignals) {
    if (sigismember(&state_->set, sig) && sigismember(&pending, sig)) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      timespec zero{0, 0};
      ::sigtimedwait(&one, nullptr, &zero);
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &state_->old, nullptr);
}

int StopSignals::wait(int ms) const noexcept {
  timespec tick{ms / 1000, long(ms % 1000) * 1'000'000};
  const int sig = ::sigtimedwait(&state_->set, nullptr, &tick);
  return sig > 0 ? sig : 0;
}

void endBySignal(int sig) noexcept {
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

struct BrokenPipeIsAnError::State {
  struct sigaction old {};
};

BrokenPipeIsAnError::BrokenPipeIsAnError() : state_(std::make_unique<State>()) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &state_->old);
}

BrokenPipeIsAnError::~BrokenPipeIsAnError() { ::sigaction(SIGPIPE, &state_->old, nullptr); }

}  // namespace ostrel::base::os
