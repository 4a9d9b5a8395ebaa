// Linux backend of content verification: lstat, open, fstat and pread.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "index/duplicates/os.h"

namespace ostrel::index {

namespace {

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
      int fd = ::open(*p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd >= 0) return fd;
      if (errno != EINTR) return std::unexpected(base::Error::os(errno));
    }
  }

  base::Result<FileInfo> statOpen(int fd) const override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(base::Error::os(errno));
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
};

}  // namespace

const ContentReader& systemContentReader() {
  static const LinuxReader reader;
  return reader;
}

}  // namespace ostrel::index
