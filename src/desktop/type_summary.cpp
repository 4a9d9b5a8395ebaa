/*
 * Totals a snapshot's files by extension on background tasks and shares the results with callers
 * that wait. whole starts computeWhole through begin; reachable starts computeRoot, which itself
 * waits for whole, so the starter must be able to run one while the other blocks. Results are
 * written before fire sets the flag and read after wait has seen it, so they need no lock of their
 * own.
 */
#include "desktop/type_summary.h"

#include <algorithm>

#include "index/analysis/summary.h"

namespace ostrel::desktop {

using index::FileType;

void sortRootTypes(std::vector<FileType>& types, bool allocated) {
  std::sort(types.begin(), types.end(), [allocated](const FileType& a, const FileType& b) {
    const uint64_t x = allocated ? a.Allocated : a.Bytes, y = allocated ? b.Allocated : b.Bytes;
    // Equal sizes fall back to the extension: 4096 bytes of jpg come before 4096 of png.
    if (x != y) return x > y;
    return a.Extension < b.Extension;
  });
}

rootTypeSummary::rootTypeSummary(std::shared_ptr<const index::Snapshot> s, starter start)
    : snap_(std::move(s)), start_(std::move(start)) {}

rootTypeSummary::~rootTypeSummary() { cancel_.cancel(); }

void rootTypeSummary::fire(signal& s) {
  {
    std::lock_guard lock(s.mu);
    s.fired = true;
  }
  s.cv.notify_all();
}

bool rootTypeSummary::wait(signal& s, const base::Cancel& h) {
  std::unique_lock lock(s.mu);
  std::stop_token t = h.token();
  // Wakes on fire or on a stop of h; a result already there counts even when h has stopped too.
  s.cv.wait(lock, t, [&] { return s.fired; });
  return s.fired;
}

void rootTypeSummary::begin() {
  std::call_once(begun_, [this] {
    start_([self = shared_from_this()](std::stop_token) { self->computeWhole(); });
  });
}

void rootTypeSummary::computeWhole() {
  auto r = index::SummarizeNumbered(*snap_, cancel_.handle());
  if (r) {
    numbered_ = std::make_shared<const index::NumberedTypes>(std::move(*r));
    // Shares ownership with numbered_ while pointing at its Types, so nothing is copied and a held
    // list keeps the numbers alive.
    all_ = typeList(numbered_, &numbered_->Types);
  } else {
    err_ = r.error();
  }
  fire(done_);
}

void rootTypeSummary::computeRoot() {
  auto w = whole(cancel_.handle());
  if (!w) {
    rootErr_ = w.error();
    fire(rootDone_);
    return;
  }
  const index::Snapshot& s = *snap_;
  const base::Cancel h = cancel_.handle();
  bool detached = false;
  for (size_t id = 1; id < s.Nodes.size(); ++id) {
    if ((id & 4095) == 0 && h.cancelled()) {
      rootErr_ = h.err();
      fire(rootDone_);
      return;
    }
    // One removed or parentless record is enough to need a separate summary from the root; with
    // none, the whole totals are copied and sorted instead.
    if ((s.Nodes[id].Flags & index::FlagRemoved) != 0 || s.Nodes[id].Parent == index::NoID) {
      detached = true;
      break;
    }
  }
  if (detached) {
    auto r = index::SummarizeScope(s, h, 0, false);
    if (r) {
      root_ = std::make_shared<const std::vector<FileType>>(std::move(*r));
    } else {
      rootErr_ = r.error();
    }
  } else {
    auto copy = **w;
    sortRootTypes(copy, false);
    root_ = std::make_shared<const std::vector<FileType>>(std::move(copy));
  }
  fire(rootDone_);
}

base::Result<typeList> rootTypeSummary::whole(const base::Cancel& h) {
  if (h.cancelled()) return std::unexpected(h.err());
  begin();
  if (!wait(done_, h)) return std::unexpected(h.err());
  if (err_) return std::unexpected(*err_);
  return all_;
}

base::Result<std::shared_ptr<const index::NumberedTypes>> rootTypeSummary::numbered(const base::Cancel& h) {
  if (auto w = whole(h); !w) return std::unexpected(w.error());
  return numbered_;
}

base::Result<typeList> rootTypeSummary::reachable(const base::Cancel& h, bool allocated) {
  if (h.cancelled()) return std::unexpected(h.err());
  std::call_once(rootOnce_, [this] { start_([self = shared_from_this()](std::stop_token) { self->computeRoot(); }); });
  if (!wait(rootDone_, h)) return std::unexpected(h.err());
  if (rootErr_) return std::unexpected(*rootErr_);
  if (h.cancelled()) return std::unexpected(h.err());
  if (!allocated) return root_;
  // root_ is shared and const, so an allocated request sorts its own copy.
  auto copy = *root_;
  sortRootTypes(copy, true);
  return std::make_shared<const std::vector<FileType>>(std::move(copy));
}

}  // namespace ostrel::desktop
