#include "base/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace ostrel::base {

namespace {

constexpr size_t bufferBytes = 64 << 10;

std::string randomPart() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s(12, ' ');
  for (char& c : s) c = alphabet[rd() % (sizeof alphabet - 1)];
  return s;
}

// The folder part of path with its separator ("" for a bare name).
std::string_view folderPrefix(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

}  // namespace

Result<AtomicFile> AtomicFile::Create(std::string_view target, std::string_view prefix) {
  AtomicFile f;
  f.target_ = std::string(target);
  const std::string base = std::string(folderPrefix(target)) + std::string(prefix);
  for (int attempt = 0;; ++attempt) {
    std::string temp = base + randomPart();
    // 0666 lets the umask (and a default ACL) decide, as for any new file.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      f.fd_ = fd;
      f.temp_ = std::move(temp);
      break;
    }
    if (errno != EEXIST || attempt >= 100) return std::unexpected(Error::os(errno));
  }
  struct stat st {};
  if (::stat(f.target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Before any content is written, so that a private file never shows it.
    if (::fchmod(f.fd_, st.st_mode & 07777) != 0) {
      const int e = errno;
      f.Discard();
      return std::unexpected(Error::os(e));
    }
  }
  return f;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_), buf_(std::move(other.buf_)) {
  other.fd_ = -1;
  other.temp_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = other.fd_;
    buf_ = std::move(other.buf_);
    other.fd_ = -1;
    other.temp_.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() { Discard(); }

Status AtomicFile::writeAll(const char* p, size_t n) {
  if (fd_ < 0) return fail(Error::os(EBADF));
  while (n > 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::os(errno));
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

Status AtomicFile::Commit(bool sync) {
  Status st = flush();
  if (st && sync && ::fsync(fd_) != 0) st = std::unexpected(Error::os(errno));
  if (fd_ >= 0) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && st) st = std::unexpected(Error::os(errno));
  }
  if (st && ::rename(temp_.c_str(), target_.c_str()) != 0) st = std::unexpected(Error::os(errno));
  if (st) {
    temp_.clear();
    return st;
  }
  Discard();
  return st;
}

void AtomicFile::Discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  buf_.clear();
}

}  // namespace ostrel::base
