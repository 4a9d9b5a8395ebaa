/*
 * Compares two scans of the same root and lists or ranks what changed. NewComparison checks that
 * the scans fit together, entry() classifies one pair of IDs, and matcher pairs the children of
 * two folders by name. Children stops after one level. LargestChanges goes through the whole
 * subtree: one diffWorker first splits it into folder tasks, then a crew of workers drains the
 * tasks, and their totals and best entries are merged. A matcher holds the state of one folder
 * pair at a time, so each worker owns one.
 */
#include "index/analysis/compare.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>

#include "base/cpu.h"
#include "base/unicode.h"
#include "base/parallel.h"

namespace ostrel::index {

std::string_view String(DiffStatus s) noexcept {
  switch (s) {
    case DiffStatus::DiffUnchanged: return "Unchanged";
    case DiffStatus::DiffAdded: return "Added";
    case DiffStatus::DiffRemoved: return "Removed";
    case DiffStatus::DiffGrown: return "Grown";
    case DiffStatus::DiffShrunk: return "Shrunk";
    case DiffStatus::DiffModified: return "Modified";
  }
  return "Unknown";
}

// Always subtracts the smaller size from the larger, so the unsigned difference cannot wrap, and
// caps it to fit the signed result. Before 100 and After 40 give -60.
int64_t DiffEntry::Delta() const noexcept {
  constexpr uint64_t most = uint64_t(std::numeric_limits<int64_t>::max());
  if (After >= Before) return int64_t(std::min(After - Before, most));
  return -int64_t(std::min(Before - After, most));
}

// Negative when a comes first. Larger changes lead, then the entry with the larger side, then the
// lower IDs. The IDs settle every remaining tie between different pairs, so sorted results do not
// vary with the order in which workers found them.
int diffBefore(const DiffEntry& a, const DiffEntry& b) noexcept {
  const uint64_t ma = a.Magnitude(), mb = b.Magnitude();
  if (ma != mb) return ma > mb ? -1 : 1;
  const uint64_t xa = std::max(a.Before, a.After), xb = std::max(b.Before, b.After);
  if (xa != xb) return xa > xb ? -1 : 1;
  if (a.Cur != b.Cur) return a.Cur < b.Cur ? -1 : 1;
  if (a.Prev != b.Prev) return a.Prev < b.Prev ? -1 : 1;
  return 0;
}

void SortDiff(std::vector<DiffEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const DiffEntry& a, const DiffEntry& b) { return diffBefore(a, b) < 0; });
}

void DiffTotals::merge(const DiffTotals& o) noexcept {
  Added += o.Added;
  Removed += o.Removed;
  Grown += o.Grown;
  Shrunk += o.Shrunk;
  // Modified has no byte sum because entry() gives that status only when both sizes are equal.
  Modified += o.Modified;
  AddedBytes += o.AddedBytes;
  RemovedBytes += o.RemovedBytes;
  GrownBytes += o.GrownBytes;
  ShrunkBytes += o.ShrunkBytes;
}

Result<Comparison> NewComparison(std::shared_ptr<const Snapshot> prev, std::shared_ptr<const Snapshot> cur,
                                 bool allocated) {
  // Has to come first: the checks below read both roots and node 0 of both scans.
  if (!prev || !cur || prev->Nodes.empty() || cur->Nodes.empty()) return base::fail("nothing to compare");
  const PathStyle style = styleOf(cur->Root);
  if (styleOf(prev->Root) != style || !samePath(style, prev->Root, cur->Root)) {
    return base::failf("the scans are of different folders ({} and {}); comparison requires the same scan root",
                       prev->Root, cur->Root);
  }
  if (!prev->Nodes[0].IsDir() || !cur->Nodes[0].IsDir()) {
    return base::failf("the scan of {} has no root folder; comparison requires two folder scans",
                       prev->Nodes[0].IsDir() ? cur->Root : prev->Root);
  }
  Comparison c;
  // Moved only now, since the messages above still read both snapshots.
  c.Prev = std::move(prev);
  c.Cur = std::move(cur);
  c.Allocated = allocated;
  c.style = style;
  return c;
}

// Treats an ID that is not valid in its scan as an absent side. The size then decides before
// anything else: 100 to 150 bytes is Grown whatever the times say. Only at equal size do a change
// between file and folder, a different time or different counts make the entry Modified.
DiffEntry Comparison::entry(ID prev, ID cur) const {
  DiffEntry e;
  e.Prev = Prev->valid(prev) ? prev : NoID;
  e.Cur = Cur->valid(cur) ? cur : NoID;
  auto measure = [this](const Node& n) { return Allocated ? n.Allocated : n.Size; };
  const Node* p = e.Prev == NoID ? nullptr : &Prev->Nodes[e.Prev];
  const Node* c = e.Cur == NoID ? nullptr : &Cur->Nodes[e.Cur];
  if (p) e.Before = measure(*p);
  if (c) e.After = measure(*c);
  if (!p) {
    e.Dir = c && c->IsDir();
    e.Status = DiffStatus::DiffAdded;
    return e;
  }
  if (!c) {
    e.Dir = p->IsDir();
    e.Status = DiffStatus::DiffRemoved;
    return e;
  }
  e.Dir = c->IsDir();
  if (e.Before < e.After) {
    e.Status = DiffStatus::DiffGrown;
  } else if (e.Before > e.After) {
    e.Status = DiffStatus::DiffShrunk;
  } else if (p->IsDir() != c->IsDir()) {
    e.Status = DiffStatus::DiffModified;
  } else if (!c->IsDir() && p->Modified != 0 && c->Modified != 0 && p->Modified != c->Modified) {
    e.Status = DiffStatus::DiffModified;
  } else if (c->IsDir() && (p->Files != c->Files || p->Dirs != c->Dirs)) {
    e.Status = DiffStatus::DiffModified;
  } else {
    e.Status = DiffStatus::DiffUnchanged;
  }
  return e;
}

// The current scan gives the name when the entry exists there; only removed entries take it from
// the previous scan.
std::string_view Comparison::Name(const DiffEntry& e) const {
  const bool cur = e.Cur != NoID;
  const Snapshot& s = cur ? *Cur : *Prev;
  const ID id = cur ? e.Cur : e.Prev;
  if (!s.valid(id)) return {};
  return s.displayName(id);
}

std::string Comparison::Path(const DiffEntry& e) const {
  const bool cur = e.Cur != NoID;
  const Snapshot& s = cur ? *Cur : *Prev;
  const ID id = cur ? e.Cur : e.Prev;
  if (!s.valid(id)) return {};
  return s.Path(id);
}

// Entries come from the caller, so their IDs are tested before they index a snapshot. One absent
// side is valid, two are not.
Status Comparison::checkEntry(const DiffEntry& e) const {
  if (e.Prev == NoID && e.Cur == NoID) return base::fail("invalid comparison entry: no side is present");
  if (e.Prev != NoID && !Prev->valid(e.Prev)) {
    return base::failf("invalid comparison entry: {} is not an entry of the previous scan", e.Prev);
  }
  if (e.Cur != NoID && !Cur->valid(e.Cur)) {
    return base::failf("invalid comparison entry: {} is not an entry of the current scan", e.Cur);
  }
  return {};
}

// Matcher.

namespace {
constexpr size_t linearKeys = 16;
constexpr size_t mapRebuildKeys = 4096;
constexpr size_t arenaKeepBytes = 1 << 20;
}  // namespace

// Gives the form of a name that is compared. The view points into the snapshot when folding
// changes nothing, else into arena_ or wide_, so all three must stay in place while keys_ is in
// use. On a Windows-style root "Docs" adds "docs" to the arena, while "docs" is rolled back and
// costs no space.
std::string_view matcher::key(std::string_view name) {
  if (c_->style == PathStyle::Posix) return name;
  const size_t at = arena_.size();
  if (AppendFoldedASCII(arena_, name)) {
    std::string_view folded(arena_.data() + at, name.size());
    if (folded == name) {
      arena_.resize(at);
      return name;
    }
    return folded;
  }
  arena_.resize(at);
  return wide_.emplace_back(base::toLower(name));
}

// Makes folder the previous side of the next lookups, replacing all state of the folder before it.
// An absent folder or a file leaves the lists empty, so that everything on the current side finds
// no partner.
void matcher::load(ID folder) {
  if (byName_.size() > mapRebuildKeys) {
    byName_ = {};
  } else {
    byName_.clear();
  }
  prev_.clear();
  keys_.clear();
  wide_.clear();
  // The request is set at the end of one load and carried out at the start of the next, because
  // the keys view the arena in between.
  if (dropArena_) {
    arena_ = std::string();
    dropArena_ = false;
  }
  const Snapshot& s = *c_->Prev;
  if (folder == NoID || !s.valid(folder) || !s.Nodes[folder].IsDir()) return;
  const Node* nodes = s.Nodes.data();
  size_t need = 0;
  for (ID c = nodes[folder].FirstChild; c != NoID; c = nodes[c].NextSibling) need += nodes[c].NameLength;
  // Reserved before any key is built, so that keys never move while in use.
  arena_.clear();
  arena_.reserve(need);
  for (ID c = nodes[folder].FirstChild; c != NoID; c = nodes[c].NextSibling) {
    prev_.push_back(c);
    keys_.push_back(key(s.NameView(c)));
  }
  // Up to 16 children are searched one by one, more through the map. try_emplace keeps the first
  // of equal keys, which is also the one the linear search finds.
  if (prev_.size() > linearKeys) {
    byName_.reserve(prev_.size());
    for (size_t i = 0; i < keys_.size(); ++i) byName_.try_emplace(keys_[i], uint32_t(i));
  }
  if (arena_.size() > arenaKeepBytes && arena_.size() < arena_.capacity() / 4) dropArena_ = true;
}

// Returns the position in prev_ and whether there is one. The name must be folded by the same
// rules as in key(), or equal names would not meet. It is built in scratch_, which leaves the
// arena and its views untouched.
std::pair<size_t, bool> matcher::index(std::string_view name) {
  std::string_view k = name;
  if (c_->style == PathStyle::Windows) {
    scratch_.clear();
    if (!AppendFoldedASCII(scratch_, name)) {
      scratch_.clear();
      base::appendLower(scratch_, name);
    }
    k = scratch_;
  }
  if (prev_.size() > linearKeys) {
    auto it = byName_.find(k);
    if (it == byName_.end()) return {0, false};
    return {it->second, true};
  }
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == k) return {i, true};
  }
  return {0, false};
}

// Reports each current child with its partner or NoID, then each previous child that nobody
// claimed. The callback must not call pairs on the same matcher, since load would overwrite the
// lists being read here; diffWorker queues subfolders instead.
Status matcher::pairs(const base::Cancel& cancel, ID prev, ID cur, const std::function<Status(ID, ID)>& each) {
  load(prev);
  used_.assign(prev_.size(), false);
  const Snapshot& cs = *c_->Cur;
  if (cur != NoID && cs.valid(cur) && cs.Nodes[cur].IsDir()) {
    const Node* nodes = cs.Nodes.data();
    for (ID c = nodes[cur].FirstChild; c != NoID; c = nodes[c].NextSibling) {
      // Asks for cancellation on one entry in 4096. The counter runs on across calls, so a long
      // series of small folders is polled no more often than one big folder.
      if ((polls++ & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      ID partner = NoID;
      if (!prev_.empty()) {
        auto [at, found] = index(cs.NameView(c));
        // A previous child is paired once. With "a" before and "a" and "A" now under a
        // Windows-style root, the first takes the partner and the second is reported as added.
        if (found && !used_[at]) {
          used_[at] = true;
          partner = prev_[at];
        }
      }
      if (Status st = each(partner, c); !st) return st;
    }
  }
  for (size_t i = 0; i < prev_.size(); ++i) {
    if (used_[i]) continue;
    if ((polls++ & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    if (Status st = each(prev_[i], NoID); !st) return st;
  }
  return cancel.check();
}

Result<std::vector<DiffEntry>> Comparison::Children(const base::Cancel& cancel, const DiffEntry& e) const {
  if (Status st = checkEntry(e); !st) return std::unexpected(std::move(st.error()));
  std::vector<DiffEntry> out;
  if (!e.Dir) return out;
  matcher m(*this);
  // A side that is absent or a file counts as an empty folder here, so a folder that replaced a
  // file lists all its children as added. Unchanged children are listed as well.
  Status st = m.pairs(cancel, e.Prev, e.Cur, [&](ID p, ID c) -> Status {
    out.push_back(entry(p, c));
    return {};
  });
  if (!st) return std::unexpected(std::move(st.error()));
  SortDiff(out);
  return out;
}

// Largest changes.

namespace {

// A folder whose children are still to be compared. The folder itself is not counted.
struct diffTask {
  ID prev = NoID;
  ID cur = NoID;
  uint8_t kind = 0;  // 0 both folders, 1 only current, 2 only previous
};

// Walks tasks and gathers totals and the best entries without sharing anything writable. The walk
// counts files only; folders just lead to further tasks.
class diffWorker {
 public:
  diffWorker(const Comparison& c, int limit, const DiffKeep* keep) : c_(c), m_(c), limit_(limit), keep_(keep) {}

  DiffTotals totals;
  std::vector<DiffEntry> top;  // heap: the entry that orders last first

  // Adds to the totals before looking at limit and filter, so the totals cover every changed file
  // even when the list keeps few or none.
  void consider(const DiffEntry& e) {
    switch (e.Status) {
      case DiffStatus::DiffAdded:
        totals.Added++;
        totals.AddedBytes += e.After;
        break;
      case DiffStatus::DiffRemoved:
        totals.Removed++;
        totals.RemovedBytes += e.Before;
        break;
      case DiffStatus::DiffGrown:
        totals.Grown++;
        totals.GrownBytes += e.After - e.Before;
        break;
      case DiffStatus::DiffShrunk:
        totals.Shrunk++;
        totals.ShrunkBytes += e.Before - e.After;
        break;
      case DiffStatus::DiffModified:
        totals.Modified++;
        break;
      case DiffStatus::DiffUnchanged:
        return;
    }
    if (limit_ < 1) return;
    // An empty filter lets every status through.
    if (keep_ && *keep_ && !(*keep_)(e.Status)) return;
    if (top.size() < size_t(limit_)) {
      top.push_back(e);
      for (size_t i = top.size() - 1; i > 0;) {
        const size_t parent = (i - 1) / 2;
        if (!smaller(i, parent)) break;
        std::swap(top[i], top[parent]);
        i = parent;
      }
      return;
    }
    // The first element is the weakest one kept, so one comparison rejects most of a long tail.
    // With limit 2 and magnitudes 50 and 10 kept, 30 replaces the 10 and 5 is dropped.
    if (diffBefore(e, top[0]) >= 0) return;
    top[0] = e;
    for (size_t i = 0;;) {
      const size_t l = 2 * i + 1, r = l + 1;
      size_t pick = i;
      if (l < top.size() && smaller(l, pick)) pick = l;
      if (r < top.size() && smaller(r, pick)) pick = r;
      if (pick == i) break;
      std::swap(top[i], top[pick]);
      i = pick;
    }
  }

  // Entry i of top orders after entry j.
  bool smaller(size_t i, size_t j) const noexcept { return diffBefore(top[i], top[j]) > 0; }

  // Handles the direct children of one folder and hands subfolders to push, which lets the same
  // code serve the stack of run() and the task list of LargestChanges.
  template <typename Push>
  Status step(const base::Cancel& cancel, const diffTask& t, Push&& push) {
    if (t.kind == 0) {
      return m_.pairs(cancel, t.prev, t.cur, [&](ID p, ID c) -> Status {
        const DiffEntry e = c_.entry(p, c);
        const bool pDir = p != NoID && c_.Prev->Nodes[p].IsDir();
        const bool cDir = c != NoID && c_.Cur->Nodes[c].IsDir();
        if (pDir && cDir) {
          // A folder pair with equal size and counts is dropped with all it holds; only pairs that
          // differ are entered.
          if (e.Status != DiffStatus::DiffUnchanged) push(diffTask{p, c, 0});
        } else if (p == NoID && cDir) {
          push(diffTask{NoID, c, 1});
        } else if (c == NoID && pDir) {
          push(diffTask{p, NoID, 2});
        } else if (cDir) {
          // A file that became a folder is a removed file plus the added contents of the folder;
          // the opposite case below mirrors this.
          consider(c_.entry(p, NoID));
          push(diffTask{NoID, c, 1});
        } else if (pDir) {
          push(diffTask{p, NoID, 2});
          consider(c_.entry(NoID, c));
        } else {
          consider(e);
        }
        return {};
      });
    }
    // With one side absent there is nothing to match, so the siblings are read directly and no
    // names are folded.
    const bool cur = t.kind == 1;
    const Snapshot& s = cur ? *c_.Cur : *c_.Prev;
    const ID folder = cur ? t.cur : t.prev;
    const Node* nodes = s.Nodes.data();
    for (ID c = nodes[folder].FirstChild; c != NoID; c = nodes[c].NextSibling) {
      if ((m_.polls++ & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      if (nodes[c].IsDir()) {
        push(cur ? diffTask{NoID, c, 1} : diffTask{c, NoID, 2});
      } else {
        consider(cur ? c_.entry(NoID, c) : c_.entry(c, NoID));
      }
    }
    return {};
  }

  Status run(const base::Cancel& cancel, const diffTask& t) {
    stack_.clear();
    stack_.push_back(t);
    while (!stack_.empty()) {
      // Copied, not referenced: step pushes onto the same stack, which may move its elements.
      const diffTask next = stack_.back();
      stack_.pop_back();
      if (Status st = step(cancel, next, [this](const diffTask& d) { stack_.push_back(d); }); !st) return st;
    }
    return {};
  }

 private:
  const Comparison& c_;
  matcher m_;
  int limit_;
  const DiffKeep* keep_;
  std::vector<diffTask> stack_;
};

uint64_t sideWeight(const Snapshot& s, ID id) {
  if (id == NoID) return 0;
  const Node& n = s.Nodes[id];
  return uint64_t(n.Files) + n.Dirs;
}

}  // namespace

Result<LargestChangesResult> Comparison::LargestChanges(const base::Cancel& cancel, const DiffEntry& e, int limit,
                                                        const DiffKeep& keep) const {
  if (Status st = checkEntry(e); !st) return std::unexpected(std::move(st.error()));
  // Does the whole job for a file or a small scope. For a large one it does the splitting and
  // counts the files it meets on the way, so its results belong in the final merge.
  diffWorker lead(*this, limit, &keep);
  auto finish = [&](std::vector<DiffEntry> entries, DiffTotals totals) -> Result<LargestChangesResult> {
    SortDiff(entries);
    // A limit of zero or less gives an empty list, while the totals stay complete.
    if (entries.size() > size_t(std::max(limit, 0))) entries.resize(size_t(std::max(limit, 0)));
    if (Status st = cancel.check(); !st) return std::unexpected(std::move(st.error()));
    return LargestChangesResult{std::move(entries), totals};
  };
  if (!e.Dir) {
    lead.consider(e);
    return finish(std::move(lead.top), lead.totals);
  }
  const uint8_t kind = e.Prev == NoID ? 1 : e.Cur == NoID ? 2 : 0;
  const diffTask root{e.Prev, e.Cur, kind};
  auto weightOf = [this](const diffTask& t) { return std::max(sideWeight(*Prev, t.prev), sideWeight(*Cur, t.cur)); };
  const uint64_t weight = weightOf(root);
  const uint64_t spare = std::max<uint64_t>(uint64_t(base::processors()) - 1, 1);
  // One worker per 32768 entries, with one processor left free. With 100,000 entries and 8
  // processors that is min(3, 7) = 3 workers, hence a target of 24 tasks and a split threshold of
  // 100,000 / 24 = 4166.
  const uint64_t workers = std::min(std::max<uint64_t>(weight / 32768, 1), spare);
  if (workers == 1) {
    if (Status st = lead.run(cancel, root); !st) return std::unexpected(std::move(st.error()));
    return finish(std::move(lead.top), lead.totals);
  }

  std::vector<diffTask> tasks{root};
  const uint64_t target = 8 * workers;
  const uint64_t threshold = std::max<uint64_t>(weight / target, 1024);
  // Replaces the heaviest task above the threshold by its subfolders until there are enough tasks
  // or none is heavy enough to split.
  while (tasks.size() < target) {
    size_t pick = tasks.size();
    uint64_t best = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
      const uint64_t w = weightOf(tasks[i]);
      if (w > threshold && (pick == tasks.size() || w > best)) {
        pick = i;
        best = w;
      }
    }
    if (pick == tasks.size()) break;
    // Copied before the erase, because step then appends the subfolders to the same vector.
    const diffTask t = tasks[pick];
    tasks.erase(tasks.begin() + ptrdiff_t(pick));
    if (Status st = lead.step(cancel, t, [&](const diffTask& d) { tasks.push_back(d); }); !st) {
      return std::unexpected(std::move(st.error()));
    }
  }
  // Heaviest first, so that small tasks are left for the end and the workers finish closer
  // together.
  std::stable_sort(tasks.begin(), tasks.end(),
                   [&](const diffTask& a, const diffTask& b) { return weightOf(a) > weightOf(b); });

  const size_t n = std::min<size_t>(tasks.size(), workers);
  std::vector<std::unique_ptr<diffWorker>> crew;
  std::vector<std::optional<Error>> errs(n);
  for (size_t i = 0; i < n; ++i) crew.push_back(std::make_unique<diffWorker>(*this, limit, &keep));
  std::atomic<size_t> next{0};
  auto work = [&](size_t w) {
    for (;;) {
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= tasks.size()) return;
      if (Status st = crew[w]->run(cancel, tasks[i]); !st) {
        // Each worker writes only its own slot, so no lock is needed. A failed worker takes no
        // further tasks.
        errs[w] = std::move(st.error());
        return;
      }
    }
  };
  base::forkJoin(n, work);
  std::string joined;
  const Error* first = nullptr;
  for (const auto& err : errs) {
    if (!err) continue;
    if (!first) first = &*err;
    if (!joined.empty()) joined.push_back('\n');
    joined.append(err->message());
  }
  // A single error is returned as it is; several are joined, one message per line, around the
  // first.
  if (first) return std::unexpected(joined == first->message() ? *first : Error::framed(joined, *first));

  // Every worker kept its own best entries up to the limit, so the overall best are among them.
  // With limit 10, three workers and the lead bring at most 40 entries, which finish() sorts and
  // cuts to 10.
  std::vector<DiffEntry> all = std::move(lead.top);
  DiffTotals totals = lead.totals;
  for (const auto& w : crew) {
    all.insert(all.end(), w->top.begin(), w->top.end());
    totals.merge(w->totals);
  }
  return finish(std::move(all), totals);
}

}  // namespace ostrel::index
