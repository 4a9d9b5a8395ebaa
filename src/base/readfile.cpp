/*
 * Reads a whole file into one buffer owned by a FileBytes. Both entry points open the file, take
 * its size from the open handle and pass the two to readOpened. That tries a single read into raw
 * memory of the reported size and otherwise leaves the work to readAll, which grows a heap vector
 * until a read comes up short.
 */
#include "base/readfile.h"

#include <cerrno>

#include "base/vmem.h"

namespace ostrel::base {

namespace {

constexpr uint64_t maxRawBytes = uint64_t(2) << 30;

struct Fd {
  os::Handle fd;
  ~Fd() {
    if (fd != os::NoHandle) (void)os::close(fd);
  }
};

// Doubles the buffer from 256 KiB on and takes a read that leaves part of it unfilled as the end
// of the file. With maxBytes 100 the buffer is 101 bytes: a file of 100 leaves one free and
// passes, one of 101 fills it and gives EFBIG. UINT64_MAX is never below want, so the + 1 cannot
// wrap.
Status readAll(os::Handle fd, std::vector<char>& out, uint64_t maxBytes) {
  out.clear();
  size_t have = 0;
  for (;;) {
    if (out.size() - have < 64 * 1024) {
      uint64_t want = std::max<uint64_t>(out.size() * 2, 256 * 1024);
      // One byte past the limit is enough to tell a file that is over it.
      if (maxBytes < want) want = maxBytes + 1;
      if (want > out.size()) out.resize(size_t(want));
    }
    Result<size_t> r = os::readAt(fd, out.data() + have, out.size() - have, have);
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
  // The source must forget the mapping, or both destructors would free it. data_ stays right for
  // heap bytes too, since moving a vector keeps its storage.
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
Result<FileBytes> readOpened(os::Handle fd, uint64_t size, uint64_t maxBytes) {
  FileBytes out;
  if (size > maxBytes) return std::unexpected(Error::os(EFBIG));
  // A reported size of 0 goes to readAll, which finds out by reading whether there are bytes after
  // all.
  if (size >= 1 && size <= maxRawBytes) {
    // Raw memory that cannot be had is not fatal: the ordinary read below may still manage.
    if (char* p = static_cast<char*>(rawAlloc(size)); p != nullptr) {
      Result<size_t> got = os::readAt(fd, p, size, 0);
      if (!got) {
        rawFree(p, size);
        return std::unexpected(std::move(got.error()));
      }
      bool grew = false;
      // A full read cannot show whether more follows, so one byte is asked for at offset size; if
      // it arrives, the file is read again from the start.
      if (*got == size) {
        char extra;
        Result<size_t> more = os::readAt(fd, &extra, 1, size);
        if (!more) {
          rawFree(p, size);
          return std::unexpected(std::move(more.error()));
        }
        grew = *more == 1;
      }
      if (!grew) {
        out.data_ = p;
        out.size_ = *got;  // a file that shrank gives what it still had
        // Keeps the mapped length, not the bytes read, because rawFree needs it: 100 mapped and 60
        // read gives size_ 60 and rawBytes_ 100.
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
  Result<os::Handle> fd = os::openForReading(path, true);
  if (!fd) return std::unexpected(std::move(fd.error()));
  Fd f{*fd};
  Result<os::FileInfo> st = os::infoOf(f.fd);
  if (!st) return std::unexpected(std::move(st.error()));
  return readOpened(f.fd, st->size, UINT64_MAX);
}

Result<FileBytes> readRegularFile(const std::string& path, uint64_t maxBytes) {
  Result<os::Handle> fd = os::openForReading(path, false);
  if (!fd) return std::unexpected(std::move(fd.error()));
  Fd f{*fd};
  Result<os::FileInfo> st = os::infoOf(f.fd);
  if (!st) return std::unexpected(std::move(st.error()));
  if (st->kind == os::Kind::Directory) return std::unexpected(Error::os(EISDIR));
  if (st->kind != os::Kind::Regular) return std::unexpected(ErrNotRegularFile());
  return readOpened(f.fd, st->size, maxBytes);
}

}  // namespace ostrel::base
