#include "scan/walk.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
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

std::string joinChild(std::string_view dir, std::string_view name) {
  std::string p;
  p.reserve(dir.size() + 1 + name.size());
  p.append(dir);
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

// What a worker sends: batches of a folder, then one done message.
struct Message {
  std::shared_ptr<Task> task;
  DirBatch* batch = nullptr;
  DirHandle* dir = nullptr;
  std::optional<Error> err;
  bool done = false;
};

// Where the coordinator and the workers meet. Tasks and results have locks
// of their own, so handing out work never waits on a result being sent.
struct Hub {
  Hub(size_t taskRoom, size_t resultRoom) : taskRoom(taskRoom), resultRoom(resultRoom) {}

  // Tasks ready to be taken: a few per worker, so a worker that finishes a
  // folder finds its next one without waiting for the coordinator to wake.
  std::mutex taskMu;
  std::condition_variable taskReady;  // a task, closing, or the workers' cancellation
  std::deque<std::shared_ptr<Task>> tasks;
  size_t waiting = 0;  // workers asleep on taskReady
  bool closed = false;
  const size_t taskRoom;

  std::mutex resultMu;
  std::condition_variable resultReady;  // a result, or the caller's cancellation
  std::condition_variable resultSpace;  // room, or the workers' cancellation
  std::deque<Message> results;
  const size_t resultRoom;

  std::shared_ptr<Task> take(const base::Cancel& stop) {
    std::unique_lock lock(taskMu);
    ++waiting;
    taskReady.wait(lock, [&] { return !tasks.empty() || closed || stop.cancelled(); });
    --waiting;
    if (closed || stop.cancelled()) return nullptr;
    std::shared_ptr<Task> t = std::move(tasks.front());
    tasks.pop_front();
    return t;
  }

  // Sends n messages in order, at once; false (nothing sent) when cancelled.
  bool send(Message* ms, size_t n, const base::Cancel& stop) {
    std::unique_lock lock(resultMu);
    resultSpace.wait(lock, [&] { return results.size() < resultRoom || stop.cancelled(); });
    if (stop.cancelled()) return false;
    const bool wake = results.empty();
    for (size_t i = 0; i < n; ++i) results.push_back(std::move(ms[i]));
    lock.unlock();
    if (wake) resultReady.notify_one();
    return true;
  }
};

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
        hub_(size_t(4 * workers), size_t(2 * workers)),
        workerCount_(workers),
        device_(device) {}

  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;
  ~Walk() { cleanup(); }

  base::Result<index::Snapshot> run(const std::string& root);

 private:
  void work();
  void coordinate();
  void process(Message& m);
  void processBatch(const Task& task, DirBatch& batch);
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
  std::optional<Closer> closer_;
  const int workerCount_;
  const uint64_t device_;
  std::vector<std::jthread> workers_;
  std::vector<std::shared_ptr<Task>> pending_;
  std::vector<Message> inbox_;
  size_t inboxNext_ = 0;
  size_t outstanding_ = 0;
  std::vector<index::Identity> ids_;
  std::optional<Error> failure_;
  bool cancelled_ = false;
  bool cleaned_ = false;
};

void Walk::work() {
  Lister lister;
  lister.pool = &pool_;
  lister.scanDevice = device_;
  for (;;) {
    std::shared_ptr<Task> t = hub_.take(stop_);
    if (!t) return;
    // The newest batch waits here, so that the last one of a folder travels
    // with its done message.
    DirBatch* held = nullptr;
    const Emit emit = [&](DirBatch* b) -> Status {
      if (held != nullptr) {
        Message m{t, held, nullptr, std::nullopt, false};
        if (!hub_.send(&m, 1, stop_)) {
          pool_.release(b);
          return std::unexpected(stop_.err());
        }
      }
      held = b;
      return {};
    };
    Listed listed = enumerate(stop_, *t, lister, emit);
    Message out[2];
    size_t n = 0;
    if (held != nullptr) out[n++] = Message{t, held, nullptr, std::nullopt, false};
    out[n++] = Message{t, nullptr, listed.dir, std::move(listed.err), true};
    if (!hub_.send(out, n, stop_)) {
      if (held != nullptr) pool_.release(held);
      if (listed.dir != nullptr) listed.dir->release();
      return;
    }
  }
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

  workers_.reserve(size_t(workerCount_));
  for (int i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { work(); });
  auto rootTask = std::make_shared<Task>();
  rootTask->id = 0;
  rootTask->path = root;
  pending_.push_back(std::move(rootTask));
  closer_.emplace();
  ids_.reserve(identityRoom);

  coordinate();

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
  index::Snapshot out = finish(builder_, std::move(ids_));
  cleanup();
  return out;
}

void Walk::coordinate() {
  for (;;) {
    if (cancel_.cancelled()) {
      cancelled_ = true;
      return;
    }
    if (!pending_.empty()) {
      size_t handed = 0, asleep = 0;
      {
        std::lock_guard lock(hub_.taskMu);
        while (!pending_.empty() && hub_.tasks.size() < hub_.taskRoom) {
          // The most recently found folder goes first: the walk stays deep,
          // so few parent descriptors are held at once.
          hub_.tasks.push_back(std::move(pending_.back()));
          pending_.pop_back();
          ++outstanding_;
          ++handed;
        }
        asleep = hub_.waiting;
      }
      for (size_t i = 0; i < std::min(handed, asleep); ++i) hub_.taskReady.notify_one();
    }
    {
      std::unique_lock lock(hub_.resultMu);
      if (hub_.results.empty()) {
        if (pending_.empty() && outstanding_ == 0) return;
        hub_.resultReady.wait(lock, [&] { return !hub_.results.empty() || cancel_.cancelled(); });
        if (hub_.results.empty()) continue;
      }
      inbox_.clear();
      for (Message& m : hub_.results) inbox_.push_back(std::move(m));
      hub_.results.clear();
    }
    hub_.resultSpace.notify_all();
    for (inboxNext_ = 0; inboxNext_ < inbox_.size();) {
      Message& m = inbox_[inboxNext_++];
      process(m);
      if (failure_) return;
    }
    inbox_.clear();
    inboxNext_ = 0;
  }
}

void Walk::process(Message& m) {
  if (!m.done) {
    processBatch(*m.task, *m.batch);
    pool_.release(m.batch, &*closer_);
    m.batch = nullptr;
    return;
  }
  if (m.dir != nullptr) {
    m.dir->releaseLater(*closer_);
    m.dir = nullptr;
  }
  if (m.err && !isCancellation(*m.err)) {
    builder_.NodeAt(m.task->id).Flags |= FlagIncomplete;
    builder_.snapshot().AddIssue(m.task->path, *m.err);
    progress_.Errors.fetch_add(1, std::memory_order_relaxed);
  }
  --outstanding_;
}

void Walk::processBatch(const Task& task, DirBatch& batch) {
  index::Snapshot& snap = builder_.snapshot();
  const bool excluding = !exclusions_.Empty();
  const bool paths = exclusions_.NeedsPaths();
  uint64_t files = 0, folders = 0, bytes = 0;
  for (const Entry& e : batch.entries) {
    const std::string_view name = batch.name(e);
    const bool folder = (e.flags & FlagDir) != 0;
    if (excluding) {
      const std::string candidate = folder && paths ? joinChild(task.path, name) : std::string();
      if (exclusions_.Match(name, candidate, folder)) {
        ++snap.Excluded;
        continue;
      }
    }
    if ((e.flags & FlagIncomplete) != 0) {
      snap.AddIssue(joinChild(task.path, name), Error(std::string(ErrAllocationUnavailable)));
      progress_.Errors.fetch_add(1, std::memory_order_relaxed);
    }
    base::Result<ID> id = builder_.Add(task.id, name, e.size, e.allocated, e.modified, e.flags);
    if (!id) {
      failure_ = std::move(id.error());
      break;
    }
    if (folder) {
      ++folders;
      if ((e.flags & FlagReparse) != 0) {
        ++snap.SkippedLinks;
        continue;
      }
      // A folder whose status could not be read is not entered blind.
      if ((e.flags & FlagIncomplete) != 0) continue;
      auto child = std::make_shared<Task>();
      child->id = *id;
      child->path = joinChild(task.path, name);
      if (batch.dir != nullptr && !name.empty() && child->path.ends_with(name)) {
        batch.dir->retain();
        child->parent = batch.dir;
        child->nameLen = int(name.size());
        child->key = e.key;
      }
      pending_.push_back(std::move(child));
    } else {
      if (e.fileID != 0) ids_.push_back(index::Identity{e.fileID, *id});
      ++files;
      bytes += e.size;
    }
  }
  progress_.Files.fetch_add(files, std::memory_order_relaxed);
  progress_.Folders.fetch_add(folders, std::memory_order_relaxed);
  progress_.Bytes.fetch_add(bytes, std::memory_order_relaxed);
}

// Gives back what an unprocessed message holds, closing on this thread.
void Walk::drain(Message& m) {
  if (m.batch != nullptr) {
    pool_.release(m.batch);
    m.batch = nullptr;
  }
  if (m.dir != nullptr) {
    m.dir->release();
    m.dir = nullptr;
  }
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
  auto dropParent = [](const std::shared_ptr<Task>& t) {
    if (t->parent != nullptr) {
      t->parent->release();
      t->parent = nullptr;
    }
  };
  for (const auto& t : pending_) dropParent(t);
  pending_.clear();
  for (const auto& t : hub_.tasks) dropParent(t);
  hub_.tasks.clear();
  if (closer_) closer_->finish();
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

}  // namespace

index::Snapshot finish(index::Builder& b, std::vector<index::Identity> ids) {
  std::vector<index::Identity> sorted;
  index::Snapshot s;
  base::forkJoin(2, [&](size_t w) {
    if (w == 0) {
      s = b.Build();
    } else {
      sorted = index::sortIdentities(std::move(ids));
    }
  });
  index::markHardLinks(s, sorted);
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
