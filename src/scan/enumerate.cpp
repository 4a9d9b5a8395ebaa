/*
 * Opens one folder per task, reads its records and hands them to the walk in batches of up to 256
 * entries. Each batch sent carries a counted reference on the open folder, so the descriptor stays
 * open until the listing, the batches and the child tasks are done with it. Batches move from the
 * pool to a worker's spare list and out through emit; while pooled or spare they are empty and
 * hold no folder.
 */
#include "scan/enumerate.h"

#include <cerrno>
#include <span>

namespace ostrel::scan {

using index::FlagDir;
using index::FlagIncomplete;
using index::FlagReparse;

void DirHandle::release() noexcept {
  // Release ordering makes each holder's last use visible before the close, and acquire lets the
  // thread that closes see them all.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    os::closeHandle(handle_);
    delete this;
  }
}

void DirBatch::add(std::string_view name, const os::EntryStatus& st) {
  Entry e;
  e.size = st.size;
  e.allocated = st.allocated;
  e.modified = st.modified;
  e.fileID = st.fileID;
  // An offset, taken before the append, since a growing buffer would invalidate pointers: after
  // the 5 bytes of a.txt the next name starts at 5.
  e.nameOff = uint32_t(names.size());
  e.nameLen = uint16_t(name.size());
  e.flags = st.flags;
  e.key = st.key;
  names.append(name);
  entries.push_back(e);
}

BatchPool::~BatchPool() { clear(); }

void BatchPool::clear() {
  std::vector<DirBatch*> all;
  {
    std::lock_guard lock(mu_);
    all.swap(free_);
  }
  for (DirBatch* b : all) delete b;
}

void BatchPool::release(DirBatch* b) {
  b->entries.clear();
  b->names.clear();
  if (DirHandle* d = b->dir) {
    b->dir = nullptr;
    // May close the descriptor, so it happens before the pool's lock is taken.
    d->release();
  }
  std::lock_guard lock(mu_);
  free_.push_back(b);
}

void BatchPool::releaseAll(std::span<DirBatch* const> bs) {
  for (DirBatch* b : bs) {
    b->entries.clear();
    b->names.clear();
  }
  std::lock_guard lock(mu_);
  free_.insert(free_.end(), bs.begin(), bs.end());
}

void BatchPool::acquireSome(std::vector<DirBatch*>& into, size_t n) {
  {
    std::lock_guard lock(mu_);
    for (; n > 0 && !free_.empty(); --n) {
      into.push_back(free_.back());
      free_.pop_back();
    }
  }
  for (; n > 0; --n) {
    auto* b = new DirBatch;
    // Most folders are small: a batch grows to a large one's size only
    // when it has to, so that many batches in flight hold little memory.
    b->entries.reserve(smallBatchEntries);
    b->names.reserve(smallBatchNameBytes);
    into.push_back(b);
  }
}

Lister::~Lister() {
  if (pool != nullptr) pool->releaseAll(spare);
}

Result<os::Handle> openTask(const Task& task) {
  if (task.parent == nullptr) return os::openDirectory(task.path);
  if (task.nameLen <= 0) return std::unexpected(Error::os(EINVAL));
  Result<os::Handle> h = os::openRelative(task.parent->handle(), task.name());
  if (!h || task.key == os::FileKey{}) return h;
  // The open may have reached another folder of the same name. When the key differs or can't be
  // read, the handle is closed here, since the caller gets only an error.
  Result<os::FileKey> now = os::keyOf(*h);
  if (now && *now == task.key) return h;
  os::closeHandle(*h);
  if (!now) return std::unexpected(std::move(now.error()));
  return std::unexpected(Error(std::string(ErrFolderReplaced)));
}

namespace {

constexpr size_t spareBatches = 16;

DirBatch* takeBatch(Lister& lister, DirHandle* dir) {
  if (lister.spare.empty()) lister.pool->acquireSome(lister.spare, spareBatches);
  DirBatch* b = lister.spare.back();
  lister.spare.pop_back();
  if (dir != nullptr) dir->retain();
  b->dir = dir;
  return b;
}

// Keeps an unsent batch for the next one this worker needs.
void keepBatch(Lister& lister, DirBatch* b) {
  b->entries.clear();
  b->names.clear();
  if (DirHandle* d = b->dir) {
    b->dir = nullptr;
    // Never the last reference: enumerate still holds its own during the listing.
    d->release();
  }
  lister.spare.push_back(b);
}

struct OpenListing {
  bool keep = false;
  Status status;
};

OpenListing enumerateOpen(const base::Cancel& cancel, DirHandle* dir, Lister& lister, const Emit& emit) {
  OpenListing out;
  if (!lister.buffer) lister.buffer = std::make_unique<std::byte[]>(os::listingBytes);
  const std::span<std::byte> buf(lister.buffer.get(), os::listingBytes);
  const os::Handle fd = dir->handle();
  for (;;) {
    if (cancel.cancelled()) {
      out.status = std::unexpected(cancel.err());
      return out;
    }
    Result<size_t> n = os::readListing(fd, buf);
    if (!n) {
      out.status = std::unexpected(std::move(n.error()));
      return out;
    }
    if (*n == 0) return out;
    DirBatch* batch = takeBatch(lister, dir);
    Status st = os::forEachRecord(buf.first(*n), [&](const os::Record& rec) -> Status {
      if (rec.name == "." || rec.name == "..") return {};
      os::EntryStatus es;
      if (os::statEntry(fd, rec, lister.scanDevice, es) == os::StatOutcome::Vanished) return {};
      if ((es.flags & FlagDir) != 0 && (es.flags & (FlagReparse | FlagIncomplete)) == 0) out.keep = true;
      batch->add(rec.name, es);
      if (!batch->full()) return {};
      DirBatch* full = batch;
      // Cleared before the hand-over, because the batch is the receiver's even if emit fails; the
      // error path must not keep it as well.
      batch = nullptr;
      Status sent = emit(full);
      if (!sent) return sent;
      batch = takeBatch(lister, dir);
      return {};
    });
    if (!st) {
      if (batch != nullptr) keepBatch(lister, batch);
      out.status = std::move(st);
      return out;
    }
    // Empty when nothing was kept, or when the last entry filled a batch: exactly 256 entries send
    // one and leave a fresh one behind.
    if (batch->entries.empty()) {
      keepBatch(lister, batch);
      continue;
    }
    Status sent = emit(batch);
    if (!sent) {
      out.status = std::move(sent);
      return out;
    }
  }
}

}  // namespace

std::function<void(const Task&)> beforeOpenHook;

Listed enumerate(const base::Cancel& cancel, Task& task, Lister& lister, const Emit& emit) {
  if (beforeOpenHook) beforeOpenHook(task);
  Result<os::Handle> h = openTask(task);
  // Needed only for the relative open, so it is dropped whether that worked or not.
  if (task.parent != nullptr) {
    task.parent->release();
    task.parent = nullptr;
  }
  Listed out;
  if (!h) {
    out.err = std::move(h.error());
    return out;
  }
  auto* dir = new DirHandle(*h);
  OpenListing listing = enumerateOpen(cancel, dir, lister, emit);
  if (!listing.status) out.err = std::move(listing.status.error());
  // Independent of the status: a listing that failed midway can return both an error and a folder
  // the caller has to release.
  if (listing.keep) {
    out.dir = dir;
  } else {
    // Batches still in flight hold their own references; the last one closes.
    dir->release();
  }
  return out;
}

}  // namespace ostrel::scan
