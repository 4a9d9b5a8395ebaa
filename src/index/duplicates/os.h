#pragma once
// The file access of content verification. The Linux backend is
// os_linux.cpp; tests put a reader of their own in front of it to change
// files at chosen moments.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error.h"

namespace ostrel::index {

// What the checks compare of a file, from its status.
struct FileInfo {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  bool regular = false;
};

// Whether two status records are of one file on disk.
inline bool sameFile(const FileInfo& a, const FileInfo& b) noexcept {
  return a.device == b.device && a.inode == b.inode;
}

class ContentReader {
 public:
  virtual ~ContentReader() = default;
  // The status of path itself, never of a link's target.
  virtual base::Result<FileInfo> statPath(const std::string& path) const = 0;
  // Opens for reading without following a final link, and without waiting
  // on a FIFO or device that took the file's place.
  virtual base::Result<int> open(const std::string& path) const = 0;
  virtual base::Result<FileInfo> statOpen(int fd) const = 0;
  // Up to n bytes at offset; 0 at the end of the file.
  virtual base::Result<size_t> readAt(int fd, uint64_t offset, char* buf, size_t n) const = 0;
  virtual void close(int fd) const = 0;

  // The same lookups by one name inside an open folder, which spares the
  // walk along the whole path.
  virtual base::Result<int> openFolderFd(const std::string& path) const = 0;
  virtual base::Result<FileInfo> statAt(int folder, const char* name) const = 0;
  virtual base::Result<int> openAt(int folder, const char* name) const = 0;
  // How many folders a search may hold open beside the files it reads.
  virtual size_t folderLimit() const = 0;
  // Gives the calling thread a descriptor table of its own, so that its opens
  // and closes do not wait on other threads' for the process's table. Called
  // only on a search's own threads, which close all they open; false where
  // the table stays shared.
  virtual bool ownDescriptors() const { return false; }
};

const ContentReader& systemContentReader();

}  // namespace ostrel::index
