#include "treemap/hierarchy.h"

#include <algorithm>
#include <limits>

namespace ostrel::treemap {

using index::ID;
using index::NoID;
using index::Node;
using index::Snapshot;

namespace {

constexpr size_t leastRoom = 128;

// Shown later: lighter, or as heavy with a higher ID. Ordering the heap by this
// rather than by weight alone makes the kept set depend only on the children,
// never on the order they come in.
bool worse(const Item& a, const Item& b) noexcept {
  return a.Bytes < b.Bytes || (a.Bytes == b.Bytes && a.ID > b.ID);
}

bool shownBefore(const Item& a, const Item& b) noexcept { return worse(b, a); }

// Sizes read from a file can be anything; a wrapped sum would shrink the aggregate.
uint64_t addSaturated(uint64_t a, uint64_t b) noexcept {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// A min-heap by `worse` kept in the array that becomes the result.
class itemHeap {
 public:
  explicit itemHeap(std::vector<Item>& a) : a_(a) {}

  const Item& top() const noexcept { return a_[0]; }

  void push(const Item& it) {
    a_.push_back(it);
    size_t i = a_.size() - 1;
    while (i > 0) {
      const size_t p = (i - 1) / 2;
      if (!worse(a_[i], a_[p])) break;
      std::swap(a_[i], a_[p]);
      i = p;
    }
  }

  void replaceTop(const Item& it) noexcept {
    a_[0] = it;
    down();
  }

  void down() noexcept {
    const size_t n = a_.size();
    size_t i = 0;
    for (;;) {
      const size_t l = 2 * i + 1;
      if (l >= n) return;
      size_t c = l;
      if (l + 1 < n && worse(a_[l + 1], a_[l])) c = l + 1;
      if (!worse(a_[c], a_[i])) return;
      std::swap(a_[c], a_[i]);
      i = c;
    }
  }

 private:
  std::vector<Item>& a_;
};

bool isMFT(const Snapshot& s) noexcept { return s.Engine.find("MFT") != std::string::npos; }

bool systemName(const Snapshot& s, ID id) noexcept {
  const Node& n = s.Nodes[id];
  if (n.NameLength == 0 || uint64_t(n.NameOffset) + n.NameLength > s.Names.size()) return false;
  return s.Names.data()[n.NameOffset] == '$';
}

// steps bounds the child-list steps of a whole hierarchy: a sound snapshot
// needs fewer than it has nodes, so a list that loops, or leads into a list
// already walked, ends instead of running on.
std::vector<Item> collect(const Snapshot& s, const base::Cancel& cancel, ID folder, bool allocated, int limit,
                          bool showSystem, uint64_t& steps) {
  limit = std::max(limit, 2);
  const size_t keep = size_t(limit) - 1;
  std::vector<Item> out;
  if (!s.valid(folder)) return out;
  out.reserve(std::min<size_t>(size_t(limit), leastRoom));
  itemHeap heap(out);
  const bool hide = !showSystem && folder == 0 && isMFT(s);
  const Node* nodes = s.Nodes.data();
  const size_t count = s.Nodes.size();
  uint64_t rest = 0;
  uint64_t visited = 0;
  for (ID c = nodes[folder].FirstChild; c != NoID && c < count && steps > 0; c = nodes[c].NextSibling) {
    --steps;
    if ((++visited & 4095) == 0 && cancel.cancelled()) return {};
    if (hide && systemName(s, c)) continue;
    const uint64_t w = allocated ? nodes[c].Allocated : nodes[c].Size;
    if (w == 0) continue;
    const Item it{c, w, false};
    if (out.size() < keep) {
      heap.push(it);
    } else if (worse(heap.top(), it)) {
      rest = addSaturated(rest, heap.top().Bytes);
      heap.replaceTop(it);
    } else {
      rest = addSaturated(rest, w);
    }
  }
  if (rest > 0) out.push_back(Item{folder, rest, true});
  std::sort(out.begin(), out.end(), shownBefore);
  return out;
}

std::vector<Branch> branches(const std::vector<Item>& its) {
  std::vector<Branch> out;
  out.reserve(its.size());
  for (const Item& it : its) out.push_back(Branch{it, {}});
  return out;
}

void appendFolders(const Snapshot& s, std::vector<Branch>& from, std::vector<Branch*>& to) {
  for (Branch& b : from) {
    if (!b.Other && s.Nodes[b.ID].IsDir()) to.push_back(&b);
  }
}

}  // namespace

std::vector<Item> items(const Snapshot& s, const base::Cancel& cancel, ID folder, bool allocated, int limit,
                        bool showSystem) {
  uint64_t steps = s.Nodes.size();
  return collect(s, cancel, folder, allocated, limit, showSystem, steps);
}

std::vector<Branch> HierarchyFiltered(const Snapshot& s, const base::Cancel& cancel, ID root, bool allocated,
                                      int budget, bool showSystem) {
  std::vector<Branch> top;
  if (cancel.cancelled() || !s.valid(root)) return top;
  int64_t left = std::max(budget, 2);
  uint64_t steps = s.Nodes.size();
  top = branches(collect(s, cancel, root, allocated, int(std::min<int64_t>(left, maxFolderItems)), showSystem,
                         steps));
  left -= int64_t(top.size());

  // Children arrays are never resized once made, so pointers into them hold.
  std::vector<Branch*> level;
  std::vector<Branch*> next;
  level.reserve(leastRoom);
  next.reserve(leastRoom);
  appendFolders(s, top, level);
  for (int expansion = 1; expansion < maxLevels && !level.empty() && left >= 2; ++expansion) {
    if (cancel.cancelled()) break;
    next.clear();
    const int64_t n = int64_t(level.size());
    for (int64_t pos = 0; pos < n; ++pos) {
      if (left < 2 || cancel.cancelled()) return top;
      const int64_t share = std::clamp<int64_t>(left / (n - pos), 2, maxFolderItems);
      Branch& folder = *level[size_t(pos)];
      folder.Children = branches(collect(s, cancel, folder.ID, allocated, int(std::min(left, share)), showSystem,
                                         steps));
      left -= int64_t(folder.Children.size());
      if (expansion + 1 < maxLevels) appendFolders(s, folder.Children, next);
    }
    std::swap(level, next);
  }
  return top;
}

std::vector<Branch> Hierarchy(const Snapshot& s, const base::Cancel& cancel, ID root, bool allocated,
                              int budget) {
  return HierarchyFiltered(s, cancel, root, allocated, budget, true);
}

size_t countBranches(const std::vector<Branch>& branches) noexcept {
  size_t n = branches.size();
  for (const Branch& b : branches) n += countBranches(b.Children);
  return n;
}

}  // namespace ostrel::treemap
