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

Status readAll(int fd, std::vector<char>& out) {
  out.clear();
  size_t have = 0;
  for (;;) {
    if (out.size() - have < 64 * 1024) out.resize(std::max<size_t>(out.size() * 2, 256 * 1024));
    Result<size_t> r = readAt(fd, out.data() + have, out.size() - have, have);
    if (!r) return std::unexpected(std::move(r.error()));
    have += *r;
    if (have < out.size()) break;
  }
  out.resize(have);
  return {};
}

}  // namespace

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

Result<FileBytes> readFileBytes(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(Error::os(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(Error::os(errno));

  FileBytes out;
  const uint64_t size = uint64_t(st.st_size);
  if (size >= 1 && size <= maxRawBytes) {
    // Raw memory that cannot be had is not fatal: the ordinary read below may still manage.
    if (char* p = static_cast<char*>(rawAlloc(size)); p != nullptr) {
      Result<size_t> got = readAt(f.fd, p, size, 0);
      if (!got) {
        rawFree(p, size);
        return std::unexpected(std::move(got.error()));
      }
      bool grew = false;
      if (*got == size) {
        char extra;
        Result<size_t> more = readAt(f.fd, &extra, 1, size);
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
  Status st2 = readAll(f.fd, out.heap_);
  if (!st2) return std::unexpected(std::move(st2.error()));
  out.data_ = out.heap_.data();
  out.size_ = out.heap_.size();
  return out;
}

}  // namespace ostrel::base
