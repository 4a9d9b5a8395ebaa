// Linux backend of content verification: lstat, open, fstat and pread.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "index/duplicates/os.h"

#if defined(__SANITIZE_THREAD__)
#define OSTREL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OSTREL_TSAN 1
#endif
#endif

namespace ostrel::index {

namespace {

// Never a read through a link, never a wait on a FIFO or device.
constexpr int fileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

FileInfo infoOf(const struct stat& st) noexcept {
  FileInfo f;
  f.device = uint64_t(st.st_dev);
  f.inode = uint64_t(st.st_ino);
  f.size = int64_t(st.st_size);
  f.mtimeSec = int64_t(st.st_mtim.tv_sec);
  f.mtimeNsec = int64_t(st.st_mtim.tv_nsec);
  f.regular = S_ISREG(st.st_mode);
  return f;
}

base::Result<const char*> cPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(base::Error::os(EINVAL));
  return path.c_str();
}

class LinuxReader final : public ContentReader {
 public:
  base::Result<FileInfo> statPath(const std::string& path) const override {
    auto p = cPath(path);
    if (!p) return std::unexpected(p.error());
    struct stat st;
    if (::lstat(*p, &st) != 0) return std::unexpected(base::Error::os(errno));
    return infoOf(st);
  }

  base::Result<int> open(const std::string& path) const override {
    auto p = cPath(path);
    if (!p) return std::unexpected(p.error());
    for (;;) {
      int fd = ::open(*p, fileFlags);
      if (fd >= 0) return fd;
      if (errno != EINTR) return std::unexpected(base::Error::os(errno));
    }
  }

  base::Result<FileInfo> statOpen(int fd) const override {
    // The plain fstat call: the C library's goes through the path lookup of fstatat.
    struct stat st;
    if (::syscall(SYS_fstat, fd, &st) != 0) return std::unexpected(base::Error::os(errno));
    return infoOf(st);
  }

  base::Result<size_t> readAt(int fd, uint64_t offset, char* buf, size_t n) const override {
    for (;;) {
      ssize_t got = ::pread(fd, buf, n, off_t(offset));
      if (got >= 0) return size_t(got);
      if (errno != EINTR) return std::unexpected(base::Error::os(errno));
    }
  }

  void close(int fd) const override {
    if (fd >= 0) ::close(fd);
  }

  base::Result<int> openFolderFd(const std::string& path) const override {
    auto p = cPath(path);
    if (!p) return std::unexpected(p.error());
    for (;;) {
      int fd = ::open(*p, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) return fd;
      if (errno != EINTR) return std::unexpected(base::Error::os(errno));
    }
  }

  base::Result<FileInfo> statAt(int folder, const char* name) const override {
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(base::Error::os(errno));
    return infoOf(st);
  }

  base::Result<int> openAt(int folder, const char* name) const override {
    for (;;) {
      int fd = ::openat(folder, name, fileFlags);
      if (fd >= 0) return fd;
      if (errno != EINTR) return std::unexpected(base::Error::os(errno));
    }
  }

  // A quarter of the descriptors, so that the files themselves always open.
  size_t folderLimit() const override {
    struct rlimit lim;
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    return size_t(std::min<rlim_t>(lim.rlim_cur / 4, 8192));
  }

  // Threads of one process take one lock for every open and close; a table
  // per reader takes that lock off the path. The copy keeps only the
  // standard streams, so that it holds nothing open that the rest of the
  // program closes meanwhile.
  bool ownDescriptors() const override {
#if defined(OSTREL_TSAN)
    // ThreadSanitizer keeps one record per descriptor number for the whole
    // process, so two readers' own descriptor 5 would look like one shared.
    return false;
#else
    return ::close_range(3, ~0U, CLOSE_RANGE_UNSHARE) == 0;
#endif
  }
};

}  // namespace

const ContentReader& systemContentReader() {
  static const LinuxReader reader;
  return reader;
}

}  // namespace ostrel::index
