#include "scan/walk.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>

#include "base/parallel.h"
#include "index/builder.h"
#include "scan/enumerate.h"
#include "scan/exclusions.h"

namespace ostrel::scan {

using index::FlagDir;
using index::FlagIncomplete;
using index::FlagReparse;
using index::ID;

namespace {

constexpr size_t identityRoom = 65536;
constexpr size_t folderRoom = 65536;

// A folder of the walk with what its files add up to, gathered while its
// batches are added, so that the totals pass needs to visit folders only.
struct FolderSums {
  ID id;
  uint32_t files = 0;
  uint64_t size = 0;
  uint64_t allocated = 0;
};

index::Snapshot finishWalk(index::Builder& b, std::vector<index::Identity> ids, bool totalsMayWrap,
                           std::span<const FolderSums> folders);

std::string joinChild(std::string_view dir, std::string_view name) {
  std::string p;
  p.reserve(dir.size() + 1 + name.size());
  p.append(dir);
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

// What a worker sends: batches of a folder, then one done message. A batch
// carries the tasks of the folders it found, in entry order, for the
// coordinator to give their node IDs.
struct Message {
  std::shared_ptr<Task> task;
  DirBatch* batch = nullptr;
  std::vector<std::shared_ptr<Task>> children;
  uint64_t excluded = 0;
  std::optional<Error> err;
  bool done = false;
};

void dropParent(Task& t) {
  if (t.parent != nullptr) {
    t.parent->release();
    t.parent = nullptr;
  }
}

// Where the workers meet each other and the coordinator. Workers hand
// folders to each other through one stack and send results in groups, so
// that neither side waits on the other per folder.
struct Hub {
  explicit Hub(size_t resultRoom) : resultRoom(resultRoom) {}

  std::mutex taskMu;
  std::condition_variable taskReady;  // a task, closing, or the workers' cancellation
  // The most recently found folder goes first: the walk stays deep, so few
  // parent descriptors are held at once.
  std::vector<std::shared_ptr<Task>> tasks;
  size_t idle = 0;  // workers asleep on taskReady
  bool closed = false;

  std::mutex resultMu;
  std::condition_variable resultReady;  // a result, or the caller's cancellation
  std::condition_variable resultSpace;  // room, or the workers' cancellation
  std::vector<Message> results;
  bool coordinatorAsleep = false;
  size_t spaceWaiters = 0;
  const size_t resultRoom;
  // A sleeping coordinator is woken for a good many results at once, or by
  // a worker that runs out of work.
  size_t wakeAt() const noexcept { return resultRoom / 4; }
};

// Results a worker gathers before it sends them. A folder's messages always
// reach the coordinator before any task of its subfolders is handed out, so
// a task's node ID is known before its own results are processed.
constexpr size_t sendAt = 8;
// Results in flight, per worker: room for the coordinator to fall behind
// for a while when the machine is busy (it waits for a processor like any
// other thread), without holding up the workers. Small folders' batches are
// small, so the room costs little memory.
constexpr size_t roomPerWorker = 32 * sendAt;

class Walk {
 public:
  Walk(const base::Cancel& cancel, Progress& progress, index::Builder builder, int workers,
       std::span<const std::string> exclude, uint64_t device)
      : cancel_(cancel),
        progress_(progress),
        builder_(std::move(builder)),
        exclusions_(NewExclusions(exclude)),
        stopSource_(cancel),
        stop_(stopSource_.handle()),
        hub_(size_t(workers) * roomPerWorker),
        workerCount_(workers),
        device_(device) {}

  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() { cleanup(); }

  base::Result<index::Snapshot> run(const std::string& root);

 private:
  struct Outbox {
    std::vector<Message> messages;
    std::vector<std::shared_ptr<Task>> found;  // tasks of the folder being listed, not yet handed out
  };
  void work();
  std::shared_ptr<Task> take(Outbox& out);
  bool send(Outbox& out, bool idle);
  void handOut(Outbox& out);
  void sift(const std::shared_ptr<Task>& task, DirBatch& batch, Message& m, Outbox& out) const;
  void discard(Outbox& out);
  void coordinate();
  void process(Message& m);
  void processBatch(Message& m);
  bool isCancellation(const Error& e) const {
    return e.is(base::Cancelled()) || (stop_.cancelled() && e.is(stop_.err()));
  }
  void drain(Message& m);
  void cleanup();

  const base::Cancel& cancel_;
  Progress& progress_;
  index::Builder builder_;
  const Exclusions exclusions_;
  base::CancelSource stopSource_;  // the workers' handle, fired by the caller's or by clean-up
  const base::Cancel stop_;
  Hub hub_;
  BatchPool pool_;
  const int workerCount_;
  const uint64_t device_;
  std::vector<std::jthread> workers_;
  std::vector<Message> inbox_;
  size_t inboxNext_ = 0;
  std::vector<DirBatch*> freed_;  // processed batches, given back to the pool together
  size_t outstanding_ = 0;
  std::vector<index::Identity> ids_;
  std::vector<FolderSums> folders_;  // every folder node, the root first, in the order of IDs
  // Sums of every entry's bytes, to see whether any total could wrap.
  uint64_t sizeSum_ = 0;
  uint64_t allocatedSum_ = 0;
  bool totalsMayWrap_ = false;
  std::optional<Error> failure_;
  bool cancelled_ = false;
  bool cleaned_ = false;
};

// Sends whatever waited before sleeping, so the coordinator never waits on
// an idle worker.
std::shared_ptr<Task> Walk::take(Outbox& out) {
  std::unique_lock lock(hub_.taskMu);
  if (hub_.tasks.empty()) {
    lock.unlock();
    if (!send(out, true)) return nullptr;
    lock.lock();
  }
  ++hub_.idle;
  hub_.taskReady.wait(lock, [&] { return !hub_.tasks.empty() || hub_.closed || stop_.cancelled(); });
  --hub_.idle;
  if (hub_.closed || stop_.cancelled()) return nullptr;
  std::shared_ptr<Task> t = std::move(hub_.tasks.back());
  hub_.tasks.pop_back();
  return t;
}

// False (nothing sent, everything still held) when cancelled. An idle
// worker wakes the coordinator for whatever waits, its own results or not.
bool Walk::send(Outbox& out, bool idle) {
  std::unique_lock lock(hub_.resultMu);
  ++hub_.spaceWaiters;
  hub_.resultSpace.wait(lock, [&] { return hub_.results.size() < hub_.resultRoom || stop_.cancelled(); });
  --hub_.spaceWaiters;
  if (stop_.cancelled()) return false;
  for (Message& m : out.messages) hub_.results.push_back(std::move(m));
  out.messages.clear();
  const bool wake = hub_.coordinatorAsleep && !hub_.results.empty() && (idle || hub_.results.size() >= hub_.wakeAt());
  lock.unlock();
  if (wake) hub_.resultReady.notify_one();
  return true;
}

void Walk::handOut(Outbox& out) {
  size_t wake = 0;
  {
    std::lock_guard lock(hub_.taskMu);
    for (auto& t : out.found) hub_.tasks.push_back(std::move(t));
    wake = std::min(out.found.size(), hub_.idle);
  }
  out.found.clear();
  for (size_t i = 0; i < wake; ++i) hub_.taskReady.notify_one();
}

// Leaves out the excluded entries and makes the tasks of the folders to enter.
void Walk::sift(const std::shared_ptr<Task>& task, DirBatch& batch, Message& m, Outbox& out) const {
  const bool excluding = !exclusions_.Empty();
  const bool paths = exclusions_.NeedsPaths();
  size_t kept = 0;
  for (size_t i = 0; i < batch.entries.size(); ++i) {
    const Entry& e = batch.entries[i];
    const std::string_view name = batch.name(e);
    const bool folder = (e.flags & FlagDir) != 0;
    if (excluding) {
      const std::string candidate = folder && paths ? joinChild(task->path, name) : std::string();
      if (exclusions_.Match(name, candidate, folder)) {
        ++m.excluded;
        continue;
      }
    }
    if (kept != i) batch.entries[kept] = e;
    ++kept;
    // Links are not entered, nor a folder whose status could not be read.
    if (!folder || (e.flags & (FlagReparse | FlagIncomplete)) != 0) continue;
    auto child = std::make_shared<Task>();
    child->path = joinChild(task->path, name);
    if (batch.dir != nullptr && !name.empty() && child->path.ends_with(name)) {
      batch.dir->retain();
      child->parent = batch.dir;
      child->nameLen = int(name.size());
      child->key = e.key;
    }
    m.children.push_back(child);
    out.found.push_back(std::move(child));
  }
  batch.entries.resize(kept);
}

// Gives back what a worker still holds when it stops early.
void Walk::discard(Outbox& out) {
  for (Message& m : out.messages) {
    if (m.batch != nullptr) pool_.release(m.batch);
  }
  out.messages.clear();
  for (const auto& t : out.found) dropParent(*t);
  out.found.clear();
}

void Walk::work() {
  Lister lister;
  lister.pool = &pool_;
  lister.scanDevice = device_;
  Outbox out;
  for (;;) {
    std::shared_ptr<Task> t = take(out);
    if (!t) break;
    const Emit emit = [&](DirBatch* b) -> Status {
      Message m{t, b, {}, 0, std::nullopt, false};
      sift(t, *b, m, out);
      // The listing holds the folder open while it runs, and each task
      // found holds it after: the batch needs no reference of its own.
      if (b->dir != nullptr) {
        b->dir->release();
        b->dir = nullptr;
      }
      out.messages.push_back(std::move(m));
      if (out.messages.size() >= sendAt && !send(out, false)) return std::unexpected(stop_.err());
      return {};
    };
    Listed listed = enumerate(stop_, *t, lister, emit);
    if (listed.dir != nullptr) listed.dir->release();
    out.messages.push_back(Message{std::move(t), nullptr, {}, 0, std::move(listed.err), true});
    if (!out.found.empty()) {
      if (!send(out, false)) break;
      handOut(out);
    } else if (out.messages.size() >= sendAt && !send(out, false)) {
      break;
    }
  }
  discard(out);
}

base::Result<index::Snapshot> Walk::run(const std::string& root) {
  index::Snapshot& snap = builder_.snapshot();
  snap.Engine = std::string(EngineWalk);
  snap.Exclusions = exclusions_.Patterns();

  // Wakes whoever waits when a handle fires; the lock keeps a waiter from
  // missing it between its test and its wait.
  std::stop_callback onCancel(cancel_.token(), [this] {
    std::lock_guard lock(hub_.resultMu);
    hub_.resultReady.notify_all();
  });
  std::stop_callback onStop(stop_.token(), [this] {
    {
      std::lock_guard lock(hub_.taskMu);
      hub_.taskReady.notify_all();
    }
    std::lock_guard lock(hub_.resultMu);
    hub_.resultSpace.notify_all();
  });

  auto rootTask = std::make_shared<Task>();
  rootTask->id = 0;
  rootTask->path = root;
  hub_.tasks.push_back(std::move(rootTask));
  outstanding_ = 1;
  ids_.reserve(identityRoom);
  folders_.reserve(folderRoom);
  folders_.push_back(FolderSums{0});
  workers_.reserve(size_t(workerCount_));
  for (int i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { work(); });

  coordinate();
  if (!failure_ && !cancelled_) {
    // Every folder is done: the workers end while the snapshot is built.
    {
      std::lock_guard lock(hub_.taskMu);
      hub_.closed = true;
    }
    hub_.taskReady.notify_all();
  }

  if (failure_) {
    cleanup();
    return std::unexpected(std::move(*failure_));
  }
  if (cancelled_) {
    builder_.snapshot().Cancelled = true;
    progress_.Phase.set(PhaseFinalizingPartial);
  } else {
    progress_.Phase.set(PhaseAggregating);
  }
  // The workers' batches are freed while the snapshot is finished.
  cleanup();
  index::Snapshot out;
  base::forkJoin(2, [&](size_t w) {
    if (w == 0) {
      out = finishWalk(builder_, std::move(ids_), totalsMayWrap_, folders_);
    } else {
      pool_.clear();
    }
  });
  return out;
}

void Walk::coordinate() {
  for (;;) {
    if (cancel_.cancelled()) {
      cancelled_ = true;
      return;
    }
    bool spaceWanted = false;
    {
      std::unique_lock lock(hub_.resultMu);
      if (hub_.results.empty()) {
        if (outstanding_ == 0) return;
        hub_.coordinatorAsleep = true;
        hub_.resultReady.wait(lock, [&] { return !hub_.results.empty() || cancel_.cancelled(); });
        hub_.coordinatorAsleep = false;
        if (hub_.results.empty()) continue;
      }
      inbox_.swap(hub_.results);
      spaceWanted = hub_.spaceWaiters > 0;
    }
    if (spaceWanted) hub_.resultSpace.notify_all();
    for (inboxNext_ = 0; inboxNext_ < inbox_.size();) {
      Message& m = inbox_[inboxNext_++];
      process(m);
      if (failure_) break;
    }
    pool_.releaseAll(freed_);
    freed_.clear();
    if (failure_) return;
    inbox_.clear();
    inboxNext_ = 0;
  }
}

void Walk::process(Message& m) {
  if (!m.done) {
    processBatch(m);
    freed_.push_back(m.batch);
    m.batch = nullptr;
    return;
  }
  if (m.err && !isCancellation(*m.err)) {
    builder_.NodeAt(m.task->id).Flags |= FlagIncomplete;
    builder_.snapshot().AddIssue(m.task->path, *m.err);
    progress_.Errors.fetch_add(1, std::memory_order_relaxed);
  }
  --outstanding_;
}

void Walk::processBatch(Message& m) {
  const Task& task = *m.task;
  const DirBatch& batch = *m.batch;
  index::Snapshot& snap = builder_.snapshot();
  snap.Excluded += m.excluded;
  uint64_t files = 0, folders = 0, bytes = 0, allocated = 0;
  size_t child = 0;
  for (const Entry& e : batch.entries) {
    const std::string_view name = batch.name(e);
    const bool folder = (e.flags & FlagDir) != 0;
    if ((e.flags & FlagIncomplete) != 0) {
      snap.AddIssue(joinChild(task.path, name), Error(std::string(ErrAllocationUnavailable)));
      progress_.Errors.fetch_add(1, std::memory_order_relaxed);
    }
    base::Result<ID> id = builder_.Add(task.id, name, e.size, e.allocated, e.modified, e.flags);
    if (!id) {
      failure_ = std::move(id.error());
      break;
    }
    totalsMayWrap_ |= __builtin_add_overflow(sizeSum_, e.size, &sizeSum_);
    totalsMayWrap_ |= __builtin_add_overflow(allocatedSum_, e.allocated, &allocatedSum_);
    if (folder) {
      ++folders;
      folders_.push_back(FolderSums{*id});
      if ((e.flags & FlagReparse) != 0) {
        ++snap.SkippedLinks;
        continue;
      }
      if ((e.flags & FlagIncomplete) != 0) continue;
      Task& c = *m.children[child++];
      c.id = *id;
      c.folder = uint32_t(folders_.size() - 1);
      ++outstanding_;
    } else {
      if (e.fileID != 0) ids_.push_back(index::Identity{e.fileID, *id});
      builder_.NodeAt(*id).Files = 1;  // a file's own count, for FinalizeOrderedLeaves
      ++files;
      bytes += e.size;
      allocated += e.allocated;
    }
  }
  FolderSums& sums = folders_[task.folder];
  sums.files += uint32_t(files);
  sums.size += bytes;
  sums.allocated += allocated;
  progress_.Files.fetch_add(files, std::memory_order_relaxed);
  progress_.Folders.fetch_add(folders, std::memory_order_relaxed);
  progress_.Bytes.fetch_add(bytes, std::memory_order_relaxed);
}

// Gives back what an unprocessed message holds.
void Walk::drain(Message& m) {
  if (m.batch != nullptr) {
    pool_.release(m.batch);
    m.batch = nullptr;
  }
  for (const auto& t : m.children) dropParent(*t);
}

void Walk::cleanup() {
  if (cleaned_) return;
  cleaned_ = true;
  stopSource_.cancel();
  {
    std::lock_guard lock(hub_.taskMu);
    hub_.closed = true;
  }
  hub_.taskReady.notify_all();
  hub_.resultSpace.notify_all();
  for (std::jthread& w : workers_) w.join();
  workers_.clear();
  for (size_t i = inboxNext_; i < inbox_.size(); ++i) drain(inbox_[i]);
  inbox_.clear();
  for (Message& m : hub_.results) drain(m);
  hub_.results.clear();
  for (const auto& t : hub_.tasks) dropParent(*t);
  hub_.tasks.clear();
}

// Sparse files can claim more bytes together than a total can count: those
// that would carry a total past 2^64 are cut back, so that no folder total
// wraps and every folder holds at least what its children add up to.
void boundTotals(index::Snapshot& s) {
  uint64_t size = 0, allocated = 0, cut = 0;
  for (index::Node& n : s.Nodes) {
    bool bounded = false;
    if (n.Size > UINT64_MAX - size) {
      n.Size = UINT64_MAX - size;
      bounded = true;
    }
    if (n.Allocated > UINT64_MAX - allocated) {
      n.Allocated = UINT64_MAX - allocated;
      bounded = true;
    }
    size += n.Size;
    allocated += n.Allocated;
    if (bounded) {
      n.Flags |= FlagIncomplete;
      ++cut;
    }
  }
  if (cut > 0) {
    s.AddIssue(s.Root, base::Error(fmt::format(
                           "{} files claim more bytes than a total can count; their sizes are cut back", cut)));
  }
}

// linked, when given, receives the count of hard links marked.
index::Snapshot buildLinked(index::Builder& b, std::vector<index::Identity> ids, uint64_t* linked = nullptr) {
  std::vector<index::Identity> sorted;
  index::Snapshot s;
  base::forkJoin(2, [&](size_t w) {
    if (w == 0) {
      s = b.Build();
    } else {
      sorted = index::sortIdentities(std::move(ids));
    }
  });
  const uint64_t marked = index::markHardLinks(s, sorted);
  if (linked != nullptr) *linked = marked;
  return s;
}

// finish for the walk's own builder: its nodes come after their parents
// and carry their own counts, and totals are bounded only when the sum of
// all entries could wrap (hard links only take bytes away). When no file
// changed after it was added, the files' sums gathered per folder stand in
// for the files: only folders are visited, the deepest first.
index::Snapshot finishWalk(index::Builder& b, std::vector<index::Identity> ids, bool totalsMayWrap,
                           std::span<const FolderSums> folders) {
  uint64_t linked = 0;
  index::Snapshot s = buildLinked(b, std::move(ids), &linked);
  if (totalsMayWrap) boundTotals(s);
  if (linked != 0 || totalsMayWrap) {
    s.FinalizeOrderedLeaves();
    return s;
  }
  index::Node* nodes = s.Nodes.data();
  for (size_t k = folders.size(); k-- > 0;) {
    index::Node& n = nodes[folders[k].id];
    n.Size += folders[k].size;
    n.Allocated += folders[k].allocated;
    n.Files += folders[k].files;
    if (k == 0) break;  // the root
    index::Node& p = nodes[n.Parent];
    p.Size += n.Size;
    p.Allocated += n.Allocated;
    p.Files += n.Files;
    p.Dirs += n.Dirs + 1;
  }
  s.Elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - s.Started);
  return s;
}

}  // namespace

index::Snapshot finish(index::Builder& b, std::vector<index::Identity> ids) {
  index::Snapshot s = buildLinked(b, std::move(ids));
  boundTotals(s);
  s.Finalize();
  return s;
}

base::Result<index::Snapshot> walk(const base::Cancel& cancel, const std::string& root, Progress& progress,
                                   int workers, std::span<const std::string> exclude) {
  base::Result<index::Builder> b = index::NewBuilder(root);
  if (!b) return std::unexpected(std::move(b.error()));
  const uint64_t device = os::deviceOf(root).value_or(os::unknownDevice);
  Walk w(cancel, progress, std::move(*b), std::clamp(workers, 1, 64), exclude, device);
  return w.run(root);
}

}  // namespace ostrel::scan
