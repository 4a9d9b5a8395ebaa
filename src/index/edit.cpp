/*
 * Edits a scanned tree while keeping the linked child lists and the folder totals in step. Removal
 * only unlinks and flags a record, so its ID, parent and own totals survive, and restoring can
 * link it back and add those totals to its ancestors. Renaming appends to the name arena. Removed
 * records and old names stay in memory until a compacted copy is made, which holds just what a
 * walk from the root reaches and gives it new IDs.
 */
#include <algorithm>

#include "index/snapshot.h"

namespace ostrel::index {

namespace {
// Subtraction that stops at 0, so totals that do not add up cannot wrap round: 3 less 5 gives 0.
uint64_t minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
uint32_t minus(uint32_t a, uint64_t b) { return a > b ? uint32_t(a - b) : 0; }
}  // namespace

bool Snapshot::linkedUnder(ID parent, ID id) const noexcept {
  // The step cap ends the loop even when sibling links form a ring.
  size_t steps = 0;
  for (ID c = Nodes[parent].FirstChild; c != NoID && c < Nodes.size() && steps < Nodes.size();
       c = Nodes[c].NextSibling, ++steps) {
    if (c == id) return true;
  }
  return false;
}

// Every field but the node array and the name arena.
void copyScanFields(const Snapshot& from, Snapshot& to) {
  // Clone and Compact both rely on this list: a field missing here is lost from their copies.
  to.Root = from.Root;
  to.Issues = from.Issues;
  to.Errors = from.Errors;
  to.SkippedLinks = from.SkippedLinks;
  to.HardLinks = from.HardLinks;
  to.Unresolved = from.Unresolved;
  to.Engine = from.Engine;
  to.Fallback = from.Fallback;
  to.Started = from.Started;
  to.Elapsed = from.Elapsed;
  to.Cancelled = from.Cancelled;
  to.Exclusions = from.Exclusions;
  to.Excluded = from.Excluded;
}

Snapshot Snapshot::Clone() const {
  Snapshot c;
  copyScanFields(*this, c);
  c.Nodes = Nodes;
  c.Names = Names;  // shared; the first append moves the copy to storage of its own
  return c;
}

void Snapshot::Remove(std::span<const ID> ids) {
  for (ID id : ids) {
    // Skipping unreachable records keeps amounts from being subtracted twice: once a folder is
    // gone, a child of it later in ids is passed over.
    if (id == 0 || id >= Nodes.size() || !Reachable(id)) continue;
    // Copied at its turn in the loop: if a 30-byte child of a 100-byte folder went first, the
    // folder now takes only 70 from its ancestors.
    const Node before = Nodes[id];
    if (before.Parent != NoID) {
      Node& p = Nodes[before.Parent];
      if (p.FirstChild == id) {
        p.FirstChild = before.NextSibling;
      } else {
        for (ID c = p.FirstChild; c != NoID; c = Nodes[c].NextSibling) {
          if (Nodes[c].NextSibling == id) {
            Nodes[c].NextSibling = before.NextSibling;
            break;
          }
        }
      }
    }
    Nodes[id].Flags |= FlagRemoved;
    const uint64_t dirs = uint64_t(before.Dirs) + (before.IsDir() ? 1 : 0);
    for (ID a = before.Parent; a != NoID; a = Nodes[a].Parent) {
      Node& n = Nodes[a];
      n.Size = minus(n.Size, before.Size);
      n.Allocated = minus(n.Allocated, before.Allocated);
      n.Files = minus(n.Files, before.Files);
      n.Dirs = minus(n.Dirs, dirs);
      if (a == 0) break;
    }
  }
}

void Snapshot::Restore(std::span<const ID> ids) {
  for (ID id : ids) {
    if (id == 0 || id >= Nodes.size()) continue;
    Node& n = Nodes[id];
    // The parent must be in the tree again, so when a folder and its child were both removed, ids
    // must name the folder first.
    if (!(n.Flags & FlagRemoved) || n.Parent == NoID || n.Parent >= Nodes.size() || !Reachable(n.Parent)) continue;
    // A loaded file may flag a record that is still linked; linking it again would loop the list.
    if (linkedUnder(n.Parent, id)) continue;
    n.Flags &= uint16_t(~FlagRemoved);
    n.NextSibling = Nodes[n.Parent].FirstChild;
    Nodes[n.Parent].FirstChild = id;
    const Node& r = Nodes[id];
    const uint64_t dirs = uint64_t(r.Dirs) + (r.IsDir() ? 1 : 0);
    for (ID a = r.Parent; a != NoID; a = Nodes[a].Parent) {
      Node& p = Nodes[a];
      p.Size += r.Size;
      p.Allocated += r.Allocated;
      p.Files += r.Files;
      p.Dirs += uint32_t(dirs);
      if (a == 0) break;
    }
  }
}

Status Snapshot::Rename(ID id, std::string_view name) {
  if (id == 0 || id >= Nodes.size()) return base::fail("the scan root cannot be renamed");
  if (name.empty() || name.size() > maxNameLength || Names.size() + name.size() > maxNameBytes) {
    return base::fail("invalid name");
  }
  const uint32_t offset = uint32_t(Names.size());
  Names.append(name);
  Nodes[id].NameOffset = offset;
  Nodes[id].NameLength = uint16_t(name.size());
  return {};
}

Result<uint64_t> Snapshot::Prune(const base::Cancel& cancel, const std::function<bool(ID)>& match) {
  std::vector<ID> hits;
  Status st = walk(cancel, 0, [&](ID id) -> Result<bool> {
    if (id == 0) return true;
    if (match(id)) {
      // Hits are only gathered here, since Remove changes the sibling links that the walk follows;
      // a cancelled walk thus removes nothing.
      hits.push_back(id);
      return false;
    }
    return true;
  });
  if (!st) return std::unexpected(std::move(st.error()));
  Remove(hits);
  return uint64_t(hits.size());
}

Snapshot Snapshot::Compact() const {
  Snapshot c;
  copyScanFields(*this, c);
  c.Nodes.reserve(Nodes.size());
  c.Names.reserve(Names.size());

  std::vector<ID> remap(Nodes.size(), NoID);
  (void)walk({}, 0, [&](ID id) -> Result<bool> {
    Node n = Nodes[id];
    const ID fresh = ID(c.Nodes.size());
    remap[id] = fresh;
    // Needs the walk to reach a parent before its children, or remap would still hold NoID here.
    n.Parent = id == 0 ? NoID : remap[n.Parent];
    n.FirstChild = NoID;
    n.NextSibling = NoID;
    n.NameOffset = uint32_t(c.Names.size());
    c.Names.append(NameView(id));
    c.Nodes.push_back(n);
    return true;
  });
  // Child lists in source order: append each child at the end of its parent's list.
  std::vector<ID> last(c.Nodes.size(), NoID);
  for (ID i = 1; i < c.Nodes.size(); ++i) {
    const ID p = c.Nodes[i].Parent;
    if (last[p] == NoID) {
      c.Nodes[p].FirstChild = i;
    } else {
      c.Nodes[last[p]].NextSibling = i;
    }
    last[p] = i;
  }
  return c;
}

}  // namespace ostrel::index
