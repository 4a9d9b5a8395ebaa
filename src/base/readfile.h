#pragma once
// Reading a whole file into memory in one buffer of exactly its size, taken
// straight from the operating system so that a large file does not pass
// through (and fragment) the ordinary heap.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/os.h"

namespace ostrel::base {

// The bytes of one file; releases its buffer when it dies or on release().
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() { release(); }

  std::span<const char> bytes() const noexcept { return {data_, size_}; }
  std::string_view view() const noexcept { return {data_, size_}; }
  size_t size() const noexcept { return size_; }
  // True when the bytes live in memory taken from the operating system.
  bool raw() const noexcept { return rawBytes_ != 0; }
  void release() noexcept;

 private:
  friend Result<FileBytes> readOpened(os::Handle fd, uint64_t size, uint64_t maxBytes);
  const char* data_ = nullptr;
  size_t size_ = 0;
  size_t rawBytes_ = 0;  // the mapping's length when raw
  std::vector<char> heap_;
};

// Files of 1 byte to 2 GiB are read into raw memory; a file that grows while
// it is read, or one of another size, is read by an ordinary growing read.
Result<FileBytes> readFileBytes(const std::string& path);

// What readRegularFile gives for a FIFO, a device or a socket.
const Error& ErrNotRegularFile();  // "not a regular file"

// The same read for files the program keeps for itself (settings, records),
// which are never anything but regular files of modest size. The type is
// taken from the opened file, which is opened without waiting, so that a FIFO
// without a writer does not hang its reader; a link to a regular file is
// followed. A folder gives EISDIR, a file of more than maxBytes EFBIG.
Result<FileBytes> readRegularFile(const std::string& path, uint64_t maxBytes);

}  // namespace ostrel::base
