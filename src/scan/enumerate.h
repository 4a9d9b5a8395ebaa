#pragma once
// Listing one folder for the walk: descriptors shared by reference count,
// pooled batches of entries, and the listing loop itself.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "index/snapshot.h"
#include "scan/os.h"

namespace ostrel::scan {

using base::Error;
using base::Result;
using base::Status;

inline constexpr size_t batchEntries = 256;
inline constexpr size_t smallBatchEntries = 16;
inline constexpr size_t smallBatchNameBytes = 256;

struct Entry {
  uint64_t size;
  uint64_t allocated;
  int64_t modified;
  uint64_t fileID;
  uint32_t nameOff;
  uint16_t nameLen;
  uint16_t flags;
  os::FileKey key;
};

// An open folder shared by its own listing, the batches it sent and the
// child folders that open relative to it. Whoever drops the last reference
// closes it.
class DirHandle {
 public:
  explicit DirHandle(os::Handle h) noexcept : handle_(h) {}
  os::Handle handle() const noexcept { return handle_; }
  void retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Closes on the calling thread at the last reference.
  void release() noexcept;
  int32_t refs() const noexcept { return refs_.load(std::memory_order_relaxed); }

 private:
  os::Handle handle_;
  std::atomic<int32_t> refs_{1};
};

// Entries of one folder in listing order, with their names end to end. A
// batch holds a reference on its folder while it is out of the pool.
struct DirBatch {
  std::vector<Entry> entries;
  std::string names;
  DirHandle* dir = nullptr;

  std::string_view name(const Entry& e) const noexcept { return {names.data() + e.nameOff, e.nameLen}; }
  void add(std::string_view name, const os::EntryStatus& st);
  bool full() const noexcept { return entries.size() >= batchEntries; }
};

class BatchPool {
 public:
  BatchPool() = default;
  BatchPool(const BatchPool&) = delete;
  BatchPool& operator=(const BatchPool&) = delete;
  ~BatchPool();
  // Empties the batch, drops its folder reference and takes it back.
  void release(DirBatch* b);
  // Batches that hold no folder reference, taken back under one lock.
  void releaseAll(std::span<DirBatch* const> bs);
  // Adds n clean batches with no folder to into, under one lock.
  void acquireSome(std::vector<DirBatch*>& into, size_t n);
  // Frees every batch given back so far.
  void clear();

 private:
  std::mutex mu_;
  std::vector<DirBatch*> free_;
};

// One folder to list.
struct Task {
  index::ID id;
  std::string path;
  DirHandle* parent = nullptr;  // retained for this task until its open
  int nameLen = 0;              // bytes of the folder's own name at the end of path
  os::FileKey key;              // what the folder was when listed; zero: not checked
  uint32_t folder = 0;          // the walk's own number for the folder, in the order of IDs

  std::string_view name() const noexcept {
    return std::string_view(path).substr(path.size() - size_t(nameLen));
  }
};

// What a listing hands to the walk; an error ends the listing with it.
using Emit = std::function<Status(DirBatch*)>;

struct Listed {
  DirHandle* dir = nullptr;  // kept for children, holding the listing's reference
  std::optional<Error> err;
};

// Per-worker state a listing reuses. Batches are taken from the pool a few
// at a time, so that workers rarely meet on its lock.
struct Lister {
  Lister() = default;
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;
  ~Lister();

  BatchPool* pool = nullptr;
  uint64_t scanDevice = 0;
  std::unique_ptr<std::byte[]> buffer;
  std::vector<DirBatch*> spare;
};

// Run on the worker before each folder is opened, when set; for tests
// that change the tree mid-walk. Set only while no walk runs.
extern std::function<void(const Task&)> beforeOpenHook;

// Opens the folder of task, drops the task's parent reference, and lists it.
Listed enumerate(const base::Cancel& cancel, Task& task, Lister& lister, const Emit& emit);

// Opens the task's folder relative to its parent, and only so: a path could
// lead through a folder swapped for a link meanwhile. Only a task without a
// parent (the root) opens by full path. A folder that is no longer the one
// listed fails with ErrFolderReplaced.
Result<os::Handle> openTask(const Task& task);

inline constexpr std::string_view ErrFolderReplaced = "folder was replaced during the scan";

}  // namespace ostrel::scan
