#pragma once
// The base package's operating-system backend: the file operations the
// output rules need, raw memory, the processor count and the signals of a
// headless run. Everything else in the package is portable and reaches the
// system only through these calls. Failures carry the system's errno-style
// code, which callers test (ENOENT, EEXIST, ENXIO).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace ostrel::base::os {

using Handle = int;
inline constexpr Handle NoHandle = -1;

// Where a name is looked up is a folder handle; NoHandle makes the name a
// path from the working folder.

// Which file a handle or name reaches.
struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileKey&) const = default;
};

enum class Kind { Regular, Directory, Link, Fifo, Other };

struct FileInfo {
  Kind kind = Kind::Other;
  FileKey key;
  uint64_t size = 0;
  uint32_t permissions = 0;  // the permission bits, set-id and sticky ones included
};

Result<FileInfo> infoOf(Handle h);
// The status of name itself: a final link is not followed.
Result<FileInfo> infoAt(Handle dir, const std::string& name);

// A handle that only names the file name reaches, links followed as an open
// follows them.
Result<Handle> reach(Handle dir, const std::string& name);
// Opens a folder to look names up in; the handle is never one of the
// standard three, so that a closed standard output stays closed.
Result<Handle> openFolderAt(Handle dir, const std::string& path);
// Opens path for reading. Without waiting, a FIFO without a writer or a
// device opens at once, and a terminal does not become the controlling one.
Result<Handle> openForReading(const std::string& path, bool wait);
// Opens name for writing without following a final link, or reopens the file
// an open handle names. Truncating opens block; the others never wait for a
// FIFO's reader or for room (ENXIO: a FIFO has no reader yet).
Result<Handle> openForWriting(Handle dir, const std::string& name, bool truncate);
Result<Handle> reopenForWriting(Handle file, bool truncate);
// Opens name for writing, making it (permissions less the umask) when it is
// missing; a final link is followed, to a file it makes if need be.
Result<Handle> openCreating(Handle dir, const std::string& name, uint32_t permissions);
Status close(Handle h) noexcept;

// A temporary file in dir with no name, where the file system allows it;
// linkUnnamed gives it one.
Result<Handle> makeUnnamedTemporary(Handle dir);
// A new file of that name (EEXIST when the name is taken).
Result<Handle> makeTemporary(Handle dir, const std::string& name);
Status linkUnnamed(Handle file, Handle dir, const std::string& name);
Status rename(Handle dir, const std::string& from, const std::string& to);
Status remove(Handle dir, const std::string& name) noexcept;

Status setPermissions(Handle h, uint32_t permissions);
Status syncToDisk(Handle h);
Status empty(Handle h) noexcept;

// Writes part of [p, p + n), n > 0: the count written, 0 when the handle has
// no room now or a signal came between.
Result<size_t> writeSome(Handle h, const char* p, size_t n);
// Reads into [p, p + n) from offset until n bytes are in or the file ends;
// the count read.
Result<size_t> readAt(Handle h, char* p, size_t n, uint64_t offset);
// Waits up to ms for room to write on h, or just waits when h is NoHandle.
void waitForRoom(Handle h, int ms) noexcept;

// The text of the link name in dir.
Result<std::string> linkText(Handle dir, const std::string& name);
// The absolute path of the file a handle names, as the system knows it.
Result<std::string> pathOf(Handle h);
// Whether dir is on the system's file system of process descriptors, where
// a number names a descriptor and nothing can be made.
bool onDescriptorFiles(Handle dir);

// This process's open descriptors, in ascending order.
std::vector<Handle> openDescriptors();
// Which file a descriptor open for writing reaches; nullopt when it is
// closed or only reads.
std::optional<FileKey> writableIdentity(Handle h);
// A copy of h above the standard three, closed on exec.
Result<Handle> duplicate(Handle h);

// A readable and writable region of exactly size bytes, or nullptr.
void* mapMemory(size_t size) noexcept;
// The same, with every page already in memory.
void* mapMemoryFilled(size_t size) noexcept;
void unmapMemory(void* p, size_t size) noexcept;
// Moves the pages of [from, from + size) to the same bytes at to, replacing
// whatever was mapped there; false (nothing moved) when refused.
bool moveMemory(void* from, size_t size, void* to) noexcept;
size_t pageBytes() noexcept;
// Asks for huge pages behind [p, p + size), whole huge pages only.
void adviseHugePages(void* p, size_t size) noexcept;
inline constexpr size_t hugePageBytes = size_t(2) << 20;

// The processors this process may run on; 0 when unknown.
int usableProcessors() noexcept;

// Interrupt, termination and hang-up held back while this lives, for one
// thread to take: blocked in the calling thread, and so in every thread it
// starts meanwhile. A signal ignored at start (nohup) stays ignored. On the
// way out those still pending are dropped and the old mask comes back.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // The next one within ms; 0 when none came.
  int wait(int ms) const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Ends the process by signal sig with its default action, so the parent
// sees what ended it.
[[noreturn]] void endBySignal(int sig) noexcept;

// A write to a closed pipe fails with EPIPE instead of ending the process,
// while this lives.
class BrokenPipeIsAnError {
 public:
  BrokenPipeIsAnError();
  ~BrokenPipeIsAnError();
  BrokenPipeIsAnError(const BrokenPipeIsAnError&) = delete;
  BrokenPipeIsAnError& operator=(const BrokenPipeIsAnError&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::base::os
