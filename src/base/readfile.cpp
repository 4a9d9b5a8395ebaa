#include "base/readfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/vmem.h"

namespace ostrel::base {

namespace {

constexpr uint64_t maxRawBytes = uint64_t(2) << 30;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads into p from offset until n bytes are in or the file ends; the count read.
Result<size_t> readAt(int fd, char* p, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, p + got, n - got, off_t(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::os(errno));
    }
    if (r == 0) break;
    got += size_t(r);
  }
  return got;
}

Status readAll(int fd, std::vector<char>& out, uint64_t maxBytes) {
  out.clear();
  size_t have = 0;
  for (;;) {
    if (out.size() - have < 64 * 1024) {
      uint64_t want = std::max<uint64_t>(out.size() * 2, 256 * 1024);
      // One byte past the limit is enough to tell a file that is over it.
      if (maxBytes < want) want = maxBytes + 1;
      if (want > out.size()) out.resize(size_t(want));
    }
    Result<size_t> r = readAt(fd, out.data() + have, out.size() - have, have);
    if (!r) return std::unexpected(std::move(r.error()));
    have += *r;
    if (have < out.size()) break;
    if (have > maxBytes) return std::unexpected(Error::os(EFBIG));
  }
  out.resize(have);
  return {};
}

}  // namespace

const Error& ErrNotRegularFile() {
  static const Error e = Error::sentinel("not a regular file");
  return e;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(other.data_), size_(other.size_), rawBytes_(other.rawBytes_), heap_(std::move(other.heap_)) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.rawBytes_ = 0;
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    rawBytes_ = other.rawBytes_;
    heap_ = std::move(other.heap_);
    other.data_ = nullptr;
    other.size_ = 0;
    other.rawBytes_ = 0;
  }
  return *this;
}

void FileBytes::release() noexcept {
  if (rawBytes_ != 0) rawFree(const_cast<char*>(data_), rawBytes_);
  rawBytes_ = 0;
  heap_ = {};
  data_ = nullptr;
  size_ = 0;
}

// size is the one the file reported when opened.
Result<FileBytes> readOpened(int fd, uint64_t size, uint64_t maxBytes) {
  FileBytes out;
  if (size > maxBytes) return std::unexpected(Error::os(EFBIG));
  if (size >= 1 && size <= maxRawBytes) {
    // Raw memory that cannot be had is not fatal: the ordinary read below may still manage.
    if (char* p = static_cast<char*>(rawAlloc(size)); p != nullptr) {
      Result<size_t> got = readAt(fd, p, size, 0);
      if (!got) {
        rawFree(p, size);
        return std::unexpected(std::move(got.error()));
      }
      bool grew = false;
      if (*got == size) {
        char extra;
        Result<size_t> more = readAt(fd, &extra, 1, size);
        if (!more) {
          rawFree(p, size);
          return std::unexpected(std::move(more.error()));
        }
        grew = *more == 1;
      }
      if (!grew) {
        out.data_ = p;
        out.size_ = *got;  // a file that shrank gives what it still had
        out.rawBytes_ = size;
        return out;
      }
      rawFree(p, size);
    }
  }
  Status st2 = readAll(fd, out.heap_, maxBytes);
  if (!st2) return std::unexpected(std::move(st2.error()));
  out.data_ = out.heap_.data();
  out.size_ = out.heap_.size();
  return out;
}

Result<FileBytes> readFileBytes(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(Error::os(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(Error::os(errno));
  return readOpened(f.fd, uint64_t(st.st_size), UINT64_MAX);
}

Result<FileBytes> readRegularFile(const std::string& path, uint64_t maxBytes) {
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(Error::os(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(Error::os(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(Error::os(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(ErrNotRegularFile());
  return readOpened(f.fd, uint64_t(st.st_size), maxBytes);
}

}  // namespace ostrel::base
