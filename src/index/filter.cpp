/*
 * Hides entries of a snapshot by cutting them out of their parents' child lists and then rewriting
 * folder totals to match what is left. Filtered clones the snapshot and picks a route: filterTree
 * relinks and sums in one post-order pass, while filteredGeneral marks first and then runs relink
 * and reaggregate. Hidden nodes stay in the array, so IDs keep their meaning; only the topmost
 * hidden node gets FlagRemoved, and what lies below it just becomes unreachable. Totals are read
 * from child records, so a child must be final before its parent is summed.
 */
#include "index/filter.h"

#include <algorithm>
#include <vector>

namespace ostrel::index {

namespace {

// One open folder on filterTree's own stack. The sums cover kept children only and reach the node
// when next runs out, so until then the record still holds the old totals.
struct Frame {
  ID id;
  ID next;  // next child to examine
  ID last;  // last child kept so far
  uint64_t size;
  uint64_t allocated;
  uint32_t files;
  uint32_t dirs;
  bool empty;  // some kept child folder has no files
};

// An open folder in reaggregate. It needs no last or empty, because that pass reads the links
// without changing them.
struct SumFrame {
  ID id;
  ID next;
  uint64_t size;
  uint64_t allocated;
  uint32_t files;
  uint32_t dirs;
};

constexpr size_t initialFrames = 64;
// Depth at which reaggregate gives up its stack and hands the whole job to reaggregateAllContext.
constexpr size_t maxSumFrames = 256;

// Must run while n still has its totals from before filtering, since they stand for the whole
// hidden subtree. Dirs leaves out the folder itself, hence the extra one: Dirs 3 and Files 10 add
// 4 folders and 10 files. Widening comes before the addition so that it cannot wrap at 32 bits.
void countHiddenFolder(FilterStats& stats, const Node& n) {
  stats.HiddenFolders += uint64_t(n.Dirs) + 1;
  stats.HiddenFiles += n.Files;
  stats.HiddenBytes += n.Size;
}

void countHiddenFile(FilterStats& stats, const Node& n) {
  stats.HiddenFiles += 1;
  stats.HiddenBytes += n.Size;
}

// A node that is not a folder but has children: its totals are those of its
// children plus itself as one file. Its own bytes were merged into its totals
// when they were computed and cannot be told apart any more, so it keeps none.
void resetContainerFile(Node& n) {
  n.Size = 0;
  n.Allocated = 0;
  n.Files = 1;
  n.Dirs = 0;
}

}  // namespace

// Each folder's child list is rebuilt in place while its old links are still being followed. A
// folder below the scope is offered to done, then to hideFolder, and only then entered; it joins
// its parent's list when its own frame closes, because keep reads its final totals.
Status filterTree(Snapshot& s, const base::Cancel& cancel, ID scope, const NodeTest& keepFile,
                  const NodeTest& hideFolder, bool hideEmpty, const FolderCallback& done, FilterStats& stats) {
  if (!s.valid(scope) || !s.Nodes[scope].IsDir()) return std::unexpected(ErrInvalidScope());
  Node* nodes = s.Nodes.data();
  std::vector<Frame> stack;
  stack.reserve(initialFrames);
  stack.push_back(Frame{scope, nodes[scope].FirstChild, NoID, 0, 0, 0, 0, false});

  // Appends c to the kept list of f and adds its totals. The NextSibling of c still points along
  // the old list afterwards, until the next kept child or the end of the folder overwrites it.
  auto keep = [nodes](Frame& f, ID c) {
    const Node& n = nodes[c];
    if (f.last == NoID) {
      nodes[f.id].FirstChild = c;
    } else {
      nodes[f.last].NextSibling = c;
    }
    f.last = c;
    f.size += n.Size;
    f.allocated += n.Allocated;
    if (n.IsDir()) {
      f.files += n.Files;
      f.dirs += n.Dirs + 1;
      if (n.Files == 0) f.empty = true;
    } else {
      f.files += 1;
    }
  };

  uint64_t steps = 0;
  while (!stack.empty()) {
    if ((steps++ & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    Frame& top = stack.back();
    const ID c = top.next;
    if (c != NoID) {
      Node& n = nodes[c];
      // Saved before anything else happens to c, because keeping a later sibling rewrites this
      // link.
      top.next = n.NextSibling;
      if (n.IsDir()) {
        if (done) {
          const FolderDone d = done(c);
          if (d.done) {
            if (!d.hidden) keep(top, c);
            continue;
          }
        }
        if (hideFolder && hideFolder(c)) {
          // The subtree has not been entered, so the record still has its unfiltered totals and
          // the count covers all of the contents.
          n.Flags |= FlagRemoved;
          countHiddenFolder(stats, n);
          continue;
        }
        stack.push_back(Frame{c, n.FirstChild, NoID, 0, 0, 0, 0, false});  // top is stale from here
        continue;
      }
      if (keepFile && !keepFile(c)) {
        n.Flags |= FlagRemoved;
        countHiddenFile(stats, n);
        continue;
      }
      keep(top, c);
      continue;
    }

    Node& f = nodes[top.id];
    // Ends the new list. With children A, B, C where B and C were hidden, A still points to B
    // until this line cuts it off.
    if (top.last == NoID) {
      f.FirstChild = NoID;
    } else {
      nodes[top.last].NextSibling = NoID;
    }
    // Files anywhere below count, not only direct ones: a folder holding only
    // subfolders must still shed the empty ones. A folder without files is
    // left whole for its parent to hide.
    if (hideEmpty && top.empty && (top.files > 0 || top.id == 0)) {
      ID prev = NoID;
      for (ID k = f.FirstChild; k != NoID;) {
        if ((steps++ & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
        Node& kn = nodes[k];
        const ID next = kn.NextSibling;
        if (kn.IsDir() && kn.Files == 0) {
          kn.Flags |= FlagRemoved;
          if (prev == NoID) {
            f.FirstChild = next;
          } else {
            nodes[prev].NextSibling = next;
          }
          stats.HiddenFolders += uint64_t(kn.Dirs) + 1;
          // Only the folder count needs correcting, since a folder summed here without files added
          // no bytes. If kn has Dirs 2, three folders move from top.dirs to the hidden count.
          top.dirs -= kn.Dirs + 1;
        } else {
          prev = k;
        }
        k = next;
      }
    }
    f.Size = top.size;
    f.Allocated = top.allocated;
    f.Files = top.files;
    f.Dirs = top.dirs;
    // Copied out because pop_back ends the life of top.
    const ID finished = top.id;
    stack.pop_back();
    // Runs after the totals are stored, since keep adds them to the parent. The scope's frame is
    // the last one and has no parent frame, so nothing above the scope changes.
    if (!stack.empty()) keep(stack.back(), finished);
  }
  // Polling happens once in 4096 steps, so this last check reports a cancellation that came in
  // between.
  return cancel.check();
}

Result<FilteredCopy> Filtered(const Snapshot& s, const base::Cancel& cancel, const NodeTest& keepFile,
                              const NodeTest& hideFolder, bool hideEmpty) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  // filterTree adds a file as one leaf and never enters it, so a single file with children,
  // reachable or not, sends the snapshot down the general path.
  bool onePass = !s.Nodes.empty() && s.Nodes[0].IsDir();
  const Node* nodes = s.Nodes.data();
  for (size_t i = 0; onePass && i < s.Nodes.size(); ++i) {
    if ((i & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    if (!nodes[i].IsDir() && nodes[i].FirstChild != NoID) onePass = false;
  }
  if (!onePass) return filteredGeneral(s, cancel, keepFile, hideFolder, hideEmpty);

  FilteredCopy out{s.Clone(), {}};
  Status st = filterTree(out.Snap, cancel, 0, keepFile, hideFolder, hideEmpty, {}, out.Stats);
  if (!st) return std::unexpected(std::move(st.error()));
  return out;
}

// Marks are collected over unchanged links and applied afterwards, so the walk never follows a
// list that is being rewritten.
Result<FilteredCopy> filteredGeneral(const Snapshot& s, const base::Cancel& cancel, const NodeTest& keepFile,
                                     const NodeTest& hideFolder, bool hideEmpty) {
  if (cancel.cancelled()) return std::unexpected(cancel.err());
  FilteredCopy out{s.Clone(), {}};
  Snapshot& c = out.Snap;
  FilterStats& stats = out.Stats;
  if (c.Nodes.empty()) return out;  // nothing to hide

  std::vector<uint8_t> marks(c.Nodes.size(), 0);
  Status st = c.walk(cancel, 0, [&](ID id) -> Result<bool> {
    if (id == 0) return true;
    const Node& n = c.Nodes[id];
    if (n.IsDir()) {
      if (hideFolder && hideFolder(id)) {
        marks[id] = 1;
        countHiddenFolder(stats, n);
        // The contents were counted with the folder, so they must not be visited and counted
        // again.
        return false;
      }
      return true;
    }
    if (keepFile && !keepFile(id)) {
      marks[id] = 1;
      countHiddenFile(stats, n);
      return false;
    }
    return true;
  });
  // The order matters: reaggregate sums whatever the links reach, so the marked nodes have to be
  // unlinked first.
  if (st) st = relink(c, cancel, marks);
  if (st) st = reaggregate(c, cancel);
  if (!st) return std::unexpected(std::move(st.error()));

  // Needs a second round, because a folder whose files were all rejected shows Files 0 only after
  // the totals were recomputed.
  if (hideEmpty) {
    std::fill(marks.begin(), marks.end(), 0);
    uint64_t hidden = 0;
    st = c.walk(cancel, 0, [&](ID id) -> Result<bool> {
      const Node& n = c.Nodes[id];
      if (id == 0 || !n.IsDir() || n.Files != 0) return true;
      marks[id] = 1;
      hidden += uint64_t(n.Dirs) + 1;
      return false;
    });
    if (st && hidden > 0) {
      stats.HiddenFolders += hidden;
      st = relink(c, cancel, marks);
      if (st) st = reaggregate(c, cancel);
    }
    if (!st) return std::unexpected(std::move(st.error()));
  }
  return out;
}

// marks needs one byte per node. The root's own mark is never read, as only children are tested.
Status relink(Snapshot& s, const base::Cancel& cancel, std::span<const uint8_t> marks) {
  if (s.Nodes.empty()) return cancel.check();
  Node* nodes = s.Nodes.data();
  std::vector<ID> stack{0};
  uint64_t seen = 0;
  while (!stack.empty()) {
    const ID f = stack.back();
    stack.pop_back();
    const bool hadChildren = nodes[f].FirstChild != NoID;
    ID prev = NoID;
    for (ID c = nodes[f].FirstChild; c != NoID;) {
      if ((seen++ & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      const ID next = nodes[c].NextSibling;
      if (marks[c]) {
        nodes[c].Flags |= FlagRemoved;
      } else {
        if (prev == NoID) {
          nodes[f].FirstChild = c;
        } else {
          nodes[prev].NextSibling = c;
        }
        prev = c;
        // Files with children are entered too, so that what was counted as
        // hidden below them is also unlinked.
        if (nodes[c].IsDir() || nodes[c].FirstChild != NoID) stack.push_back(c);
      }
      c = next;
    }
    if (prev == NoID) {
      nodes[f].FirstChild = NoID;
      // Without children this node would look like a plain file to reaggregate, which would add
      // its old merged size, hidden children included. The reset leaves it as one file of zero
      // bytes.
      if (hadChildren && !nodes[f].IsDir()) resetContainerFile(nodes[f]);
    } else {
      nodes[prev].NextSibling = NoID;
    }
  }
  return cancel.check();
}

// Sums in one pass while the tree is made of folders and childless files. Switching to
// reaggregateAllContext halfway is fine, because that one clears folder totals before it adds
// anything.
Status reaggregate(Snapshot& s, const base::Cancel& cancel) {
  if (s.Nodes.empty()) return cancel.check();
  Node* nodes = s.Nodes.data();
  if (!nodes[0].IsDir()) return reaggregateAllContext(s, cancel);
  std::vector<SumFrame> stack;
  stack.reserve(initialFrames);
  stack.push_back(SumFrame{0, nodes[0].FirstChild, 0, 0, 0, 0});
  uint64_t steps = 0;
  while (!stack.empty()) {
    if ((steps++ & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    SumFrame& top = stack.back();
    const ID c = top.next;
    if (c != NoID) {
      const Node& n = nodes[c];
      top.next = n.NextSibling;
      if (n.IsDir()) {
        if (stack.size() >= maxSumFrames) return reaggregateAllContext(s, cancel);
        stack.push_back(SumFrame{c, n.FirstChild, 0, 0, 0, 0});
      } else {
        if (n.FirstChild != NoID) return reaggregateAllContext(s, cancel);
        top.size += n.Size;
        top.allocated += n.Allocated;
        top.files += 1;
      }
      continue;
    }
    Node& f = nodes[top.id];
    f.Size = top.size;
    f.Allocated = top.allocated;
    f.Files = top.files;
    f.Dirs = top.dirs;
    const SumFrame done = top;
    stack.pop_back();
    if (!stack.empty()) {
      SumFrame& below = stack.back();
      below.size += done.size;
      below.allocated += done.allocated;
      below.files += done.files;
      below.dirs += done.dirs + 1;
    }
  }
  return cancel.check();
}

// Lists the nodes with parents ahead of their children, then adds each node to its parent from the
// back, so a node is complete before it is passed on. Depth costs no stack here.
Status reaggregateAllContext(Snapshot& s, const base::Cancel& cancel) {
  if (s.Nodes.empty()) return cancel.check();
  Node* nodes = s.Nodes.data();
  std::vector<ID> order;
  Status st = s.walk(cancel, 0, [&](ID id) -> Result<bool> {
    order.push_back(id);
    Node& n = nodes[id];
    if (n.IsDir()) {
      n.Size = 0;
      n.Allocated = 0;
      n.Files = 0;
      n.Dirs = 0;
    } else if (n.FirstChild != NoID) {
      resetContainerFile(n);
    }
    return true;
  });
  if (!st) return st;
  // Stops before index 0, the root, which has no parent to add to: three nodes give i = 2, then 1.
  for (size_t i = order.size(); i-- > 1;) {
    if ((i & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    const Node& n = nodes[order[i]];
    Node& p = nodes[n.Parent];
    p.Size += n.Size;
    p.Allocated += n.Allocated;
    // A file with children already counts itself in Files. With two plain children it passes on 3
    // files and no folder.
    if (n.IsDir() || n.FirstChild != NoID) {
      p.Files += n.Files;
      p.Dirs += n.Dirs + (n.IsDir() ? 1 : 0);
    } else {
      p.Files += 1;
    }
  }
  return cancel.check();
}

}  // namespace ostrel::index
