#pragma once
// Writing a file the user named without destroying anything else.
//
// A regular target (or a missing one) is replaced atomically: the content
// goes to a temporary file in the target's folder, which takes the target's
// mode (or 0666 less the umask), is flushed, optionally forced to disk and
// put in place by one rename. The temporary file has no name until then
// where the file system allows it, so a killed process leaves nothing.
// Until the rename the old target is untouched; on failure, or when the
// object dies uncommitted, only what this object made is removed.
//
// A target that is the same file as a descriptor this process has open for
// writing (standard output redirected to it, reached as /dev/stdout or by
// any other path) is written through that descriptor. A target that is not
// a regular file (a device, a FIFO, a terminal) is written in place and
// never replaced. Symbolic links are followed only by the kernel, as
// open(2) follows them, so its protected_symlinks rule holds; a link to a
// regular file has that file replaced, in its own folder.

#include <functional>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "base/os.h"

namespace ostrel::base {

class AtomicFile {
 public:
  struct Options {
    // Stops a write or an open that waits on a FIFO or a device.
    Cancel cancel;
    // When no temporary file can be made beside an existing regular target
    // (a writable file in a folder that is not), write the target in place.
    bool inPlaceFallback = false;
    // Always name the temporary file, as where unnamed ones are refused.
    bool named = false;
  };

  // The temporary file, when it has a name, is prefix (".snapshot-" ...)
  // plus a random part, in the target's folder.
  static Result<AtomicFile> Create(std::string_view target, std::string_view prefix, const Options& opts);
  static Result<AtomicFile> Create(std::string_view target, std::string_view prefix) {
    return Create(target, prefix, Options{});
  }

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Buffered; large writes go straight to the file.
  Status Write(std::string_view bytes);
  // Flushes, forces the content to disk when sync is set (regular files),
  // closes and puts the file in place. Any failure undoes what this object made.
  Status Commit(bool sync);
  // Closes and removes what this object made; an in-place regular file is emptied.
  void Discard() noexcept;

  // The named temporary file, or "" (unnamed, or written in place).
  const std::string& tempPath() const noexcept { return tempPath_; }
  const std::string& target() const noexcept { return target_; }
  // Whether the target itself is being written.
  bool inPlace() const noexcept { return inPlace_; }

  // Whether two targets reach one file, by device and inode. When neither
  // exists, the first is made for the moment (and removed again), so that
  // names a file system takes as one, such as case variants, are found too.
  static bool SameTarget(std::string_view a, std::string_view b);

  // Removes the named temporary files of every live object, for a process
  // about to die of a signal; objects left behind must not be used.
  static void RemoveNamedTemporaries() noexcept;

 private:
  AtomicFile() = default;
  Status resolve(os::Handle dir, std::string dirPath, std::string name, std::string_view prefix,
                 const Options& opts);
  Status replaceIn(os::Handle dir, std::string dirPath, std::string name, std::string_view prefix,
                   const Options& opts);
  Status openInPlace(os::Handle at, const std::string* name, bool fifo);
  Status putInPlace();
  Status flush();
  Status writeAll(const char* p, size_t n);
  void closeAll() noexcept;

  std::string target_;
  Cancel cancel_;
  os::Handle fd_ = os::NoHandle;
  os::Handle dir_ = os::NoHandle;  // folder of the file replaced
  std::string name_;      // that file's name in dir_
  std::string prefix_;
  std::string temp_;      // the named temporary file's name in dir_
  std::string tempPath_;  // and its path
  bool unnamed_ = false;
  bool inPlace_ = false;
  bool regularInPlace_ = false;
  bool created_ = false;  // dir_/name_ was made empty through a dangling link
  os::FileKey createdKey_;
  std::string buf_;
};

// Takes all of bytes or says why not.
using Sink = std::function<Status(std::string_view bytes)>;

// The one way a file the user named for an export is written (the command
// line's -csv, the desktop's exports): through an AtomicFile as above, so a
// failed or cancelled write leaves the old target; a regular file in a
// folder where no temporary file can be made is written in place.
Status WriteUserFile(const std::string& path, const std::function<Status(const Sink&)>& write,
                     const Cancel& cancel = {});

}  // namespace ostrel::base
