#pragma once
// Replacing a file atomically: the content goes to a temporary file in the
// target's folder, which takes the target's mode (or 0666 less the umask),
// is flushed, optionally forced to disk, closed and renamed over the target.
// Until the rename the old target is untouched; on failure, or when the
// object dies uncommitted, only the temporary file is removed.

#include <string>
#include <string_view>

#include "base/error.h"

namespace ostrel::base {

class AtomicFile {
 public:
  // The temporary file is prefix (".snapshot-", ".settings-" ...) plus a
  // random part, in the folder of target.
  static Result<AtomicFile> Create(std::string_view target, std::string_view prefix);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Buffered; large writes go straight to the file.
  Status Write(std::string_view bytes);
  // Flushes, forces the content to disk when sync is set, closes and renames
  // over the target. Any failure removes the temporary file.
  Status Commit(bool sync);
  // Closes and removes the temporary file.
  void Discard() noexcept;

  const std::string& tempPath() const noexcept { return temp_; }
  const std::string& target() const noexcept { return target_; }

 private:
  AtomicFile() = default;
  Status flush();
  Status writeAll(const char* p, size_t n);

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  std::string buf_;
};

}  // namespace ostrel::base
