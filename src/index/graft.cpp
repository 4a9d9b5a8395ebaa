#include "index/graft.h"

#include <algorithm>

#include "index/path.h"

namespace ostrel::index {

const Error& ErrGraftDetached() {
  static const Error e = Error::sentinel("the folder is no longer part of the scan");
  return e;
}

const Error& ErrGraftNotFolder() {
  static const Error e = Error::sentinel("only folders can be refreshed");
  return e;
}

const Error& ErrGraftEmpty() {
  static const Error e = Error::sentinel("the new scan is empty");
  return e;
}

const Error& ErrGraftLimits() {
  static const Error e = Error::sentinel("the scan index would exceed its limits; rescan the whole folder instead");
  return e;
}

bool graftFits(uint64_t baseNodes, uint64_t freshNodes, uint64_t baseNames, uint64_t freshNames) noexcept {
  return baseNodes + freshNodes < maxNodes && baseNames + freshNames <= maxNameBytes;
}

namespace {

// An ancestor's total with the folder's old share replaced by the new one; never below zero.
template <typename T>
T swapped(T value, T before, T fresh) {
  return value - std::min(before, value) + fresh;
}

// The same for byte totals, false when the new total would not fit.
bool swappedBytes(uint64_t& value, uint64_t before, uint64_t fresh) {
  return !__builtin_add_overflow(value - std::min(before, value), fresh, &value);
}

}  // namespace

Result<Snapshot> Graft(const Snapshot& base, ID id, const Snapshot* fresh) {
  if (id == NoID || !base.valid(id) || !base.Reachable(id)) return std::unexpected(ErrGraftDetached());
  if (!base.Nodes[id].IsDir()) return std::unexpected(ErrGraftNotFolder());
  if (fresh == nullptr || fresh->Nodes.empty() || !fresh->Nodes[0].IsDir()) return std::unexpected(ErrGraftEmpty());
  if (!graftFits(base.Nodes.size(), fresh->Nodes.size(), base.Names.size(), fresh->Names.size())) {
    return std::unexpected(ErrGraftLimits());
  }

  const size_t baseCount = base.Nodes.size();
  const size_t freshCount = fresh->Nodes.size();
  Snapshot out;
  copyScanFields(base, out);
  out.Nodes.reserve(baseCount + freshCount - 1);
  out.Nodes.assign(base.Nodes.begin(), base.Nodes.end());
  Node* nodes = out.Nodes.data();
  const Node before = nodes[id];

  // Flagging the direct children is enough: nothing below them is reachable any more.
  for (ID c = before.FirstChild; c != NoID; c = nodes[c].NextSibling) nodes[c].Flags |= FlagRemoved;
  // Old children, also those removed earlier, lose their parent as well, so a
  // later Restore of a kept ID cannot link old contents in beside the fresh ones.
  for (size_t i = 0; i < baseCount; ++i) {
    if (nodes[i].Parent == id && i != 0) {
      nodes[i].Flags |= FlagRemoved;
      nodes[i].Parent = NoID;
    }
  }

  const uint32_t baseNames = uint32_t(base.Names.size());
  out.Names = base.Names;
  if (!fresh->Names.empty()) {
    out.Names.reserve(base.Names.size() + fresh->Names.size());
    out.Names.append(fresh->Names.view());
  }

  auto remap = [&](ID k) -> ID {
    if (k == NoID) return NoID;
    if (k == 0) return id;
    return ID(baseCount + k - 1);
  };
  const Node* src = fresh->Nodes.data();
  for (size_t k = 1; k < freshCount; ++k) {
    Node n = src[k];
    if (n.Flags & FlagRemoved) n.FirstChild = NoID;
    n.Parent = remap(n.Parent);
    n.FirstChild = remap(n.FirstChild);
    n.NextSibling = remap(n.NextSibling);
    n.NameOffset += baseNames;
    out.Nodes.push_back(n);
  }
  nodes = out.Nodes.data();

  const Node& root = src[0];
  Node& f = nodes[id];
  f.FirstChild = remap(root.FirstChild);
  f.Flags = uint16_t((f.Flags & ~FlagIncomplete) | (root.Flags & FlagIncomplete));
  if (root.Modified != 0) f.Modified = root.Modified;
  f.Size = root.Size;
  f.Allocated = root.Allocated;
  f.Files = root.Files;
  f.Dirs = root.Dirs;

  // Reachable above guarantees the chain ends at the root within maxParentWalk.
  for (ID a = before.Parent; a != NoID; a = nodes[a].Parent) {
    Node& n = nodes[a];
    if (!swappedBytes(n.Size, before.Size, root.Size) || !swappedBytes(n.Allocated, before.Allocated, root.Allocated)) {
      return std::unexpected(ErrGraftLimits());
    }
    n.Files = swapped(n.Files, before.Files, root.Files);
    n.Dirs = swapped(n.Dirs, before.Dirs, root.Dirs);
    if (a == 0) break;
  }

  // The folder's old issues give way to the fresh scan's.
  const PathStyle style = styleOf(base.Root);
  const std::string folder = base.Path(id);
  uint64_t dropped = 0;
  std::erase_if(out.Issues, [&](const Issue& is) {
    const bool below = pathHasPrefix(style, is.Path, folder);
    dropped += below ? 1 : 0;
    return below;
  });
  out.Errors = out.Errors - std::min(dropped, out.Errors) + fresh->Errors;
  for (const Issue& is : fresh->Issues) {
    if (out.Issues.size() >= maxIssues) break;
    out.Issues.push_back(is);
  }
  return out;
}

}  // namespace ostrel::index
