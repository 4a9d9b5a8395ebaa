/*
 * Builds a tree as an array of nodes with their names packed in one buffer, and answers questions
 * about it. New puts the root at index 0, Add appends entries and links them to their parents, and
 * a finalizing method then rolls sizes and counts up into the folders. That step comes once, after
 * the last Add: it adds onto the stored sizes, so a second run would count contents twice.
 */
#include "index/snapshot.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include <fmt/format.h>

#include "index/path.h"

namespace ostrel::index {

const Error& ErrIndexLimits() {
  static const Error e = Error::sentinel("scan index exceeds 32-bit arena limits");
  return e;
}

const Error& ErrChunkAlloc() {
  static const Error e = Error::sentinel("index: cannot allocate a builder chunk: out of memory");
  return e;
}

const Error& ErrInvalidScope() {
  static const Error e = Error::sentinel("invalid scope");
  return e;
}

// --- NameArena ---

void NameArena::grow(size_t need) {
  // Grows by at least half: a buffer of 64 that needs 70 becomes 96. Other holders of the old
  // buffer keep it unchanged.
  size_t cap = buf_ ? buf_->cap : 0;
  size_t next = std::max<size_t>({need, cap + cap / 2, 64});
  auto fresh = std::make_shared<Buffer>();
  fresh->bytes.reset(new char[next]);
  fresh->cap = next;
  if (len_ > 0) std::memcpy(fresh->bytes.get(), buf_->bytes.get(), len_);
  buf_ = std::move(fresh);
}

void NameArena::append(std::string_view bytes) {
  if (bytes.empty()) return;
  // A buffer with another owner is copied before writing, since the new bytes would land in memory
  // both share.
  if (!buf_ || buf_.use_count() > 1 || len_ + bytes.size() > buf_->cap) grow(len_ + bytes.size());
  std::memcpy(buf_->bytes.get() + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

void NameArena::reserve(size_t n) {
  // grow copies len_ bytes, so it must not get less than that, even when a small n only leads to a
  // private copy.
  if (!buf_ || buf_.use_count() > 1 || n > buf_->cap) grow(std::max(n, len_));
}

void NameArena::shrinkToFit() {
  if (!buf_ || buf_->cap == len_) return;
  auto fresh = std::make_shared<Buffer>();
  fresh->bytes.reset(new char[std::max<size_t>(len_, 1)]);
  fresh->cap = len_;
  if (len_ > 0) std::memcpy(fresh->bytes.get(), buf_->bytes.get(), len_);
  buf_ = std::move(fresh);
}

NameArena::Buffer::~Buffer() {
  // Paged memory has to go back through pagedFree with the size it was taken with; release keeps
  // the normal deleter away from it.
  if (paged) base::pagedFree(bytes.release(), cap);
}

// Drops the old contents and sets the length to n at once; the caller fills the bytes through the
// returned pointer.
char* NameArena::allocate(size_t n) {
  auto fresh = std::make_shared<Buffer>();
  if (n >= base::pagedArrayBytes) {
    fresh->bytes.reset(static_cast<char*>(base::pagedAlloc(n)));
    fresh->paged = true;
  } else {
    fresh->bytes.reset(new char[std::max<size_t>(n, 1)]);
  }
  fresh->cap = n;
  buf_ = std::move(fresh);
  len_ = n;
  return buf_->bytes.get();
}

// --- Snapshot ---

uint32_t unixSeconds(int64_t seconds) noexcept {
  // Zero comes only from zero: -5 becomes 1, and 5,000,000,000 is held at 4,294,967,295.
  if (seconds == 0) return 0;
  if (seconds < 0) return 1;
  if (seconds > int64_t(0xFFFFFFFF)) return 0xFFFFFFFF;
  return uint32_t(seconds);
}

// Takes the last component and ignores trailing separators: "/home/data/" gives "data" and "/"
// stays "/". A Windows root with nothing after its volume gives a single backslash.
std::string rootName(std::string_view root) {
  if (root.empty()) return ".";
  if (styleOf(root) == PathStyle::Posix) {
    size_t end = root.size();
    while (end > 0 && root[end - 1] == '/') --end;
    if (end == 0) return "/";
    size_t slash = root.rfind('/', end - 1);
    return std::string(root.substr(slash == std::string_view::npos ? 0 : slash + 1, end - (slash == std::string_view::npos ? 0 : slash + 1)));
  }
  std::string_view vol = volumeName(root);
  std::string_view rest = root.substr(vol.size());
  size_t end = rest.size();
  while (end > 0 && isWindowsSeparator(rest[end - 1])) --end;
  rest = rest.substr(0, end);
  size_t start = rest.size();
  while (start > 0 && !isWindowsSeparator(rest[start - 1])) --start;
  rest = rest.substr(start);
  if (rest.empty()) return "\\";
  return std::string(rest);
}

Snapshot New(std::string_view root) {
  Snapshot s;
  s.Root = std::string(root);
  s.Started = std::chrono::system_clock::now();
  std::string name = rootName(root);
  // The root's name is short, so this cannot reach the limits.
  (void)s.Add(NoID, name, 0, 0, 0, FlagDir);
  return s;
}

Result<ID> Snapshot::Add(ID parent, std::string_view name, uint64_t size, uint64_t allocated, int64_t modified,
                         uint16_t flags) {
  if (Nodes.size() >= maxNodes || name.size() > maxNameLength || Names.size() + name.size() > maxNameBytes) {
    return std::unexpected(ErrIndexLimits());
  }
  Node n = blankNode();
  n.Size = size;
  n.Allocated = allocated;
  n.Parent = parent;
  n.NameOffset = uint32_t(Names.size());
  n.NameLength = uint16_t(name.size());
  n.Flags = flags;
  n.Modified = unixSeconds(modified);
  ID id = ID(Nodes.size());
  // New entries go to the front of the parent's list, so adding a, b, c makes the children read c,
  // b, a.
  if (parent != NoID) n.NextSibling = Nodes[parent].FirstChild;
  Names.append(name);
  Nodes.push_back(n);
  // Linked last: a failed allocation above leaves the tree as it was.
  if (parent != NoID) Nodes[parent].FirstChild = id;
  return id;
}

namespace {
// The totals step of the ordered paths: a folder counts itself in its parent's Dirs.
void addToParent(Node* nodes, const Node& n) {
  if (n.Parent == NoID) return;
  Node& p = nodes[n.Parent];
  p.Size += n.Size;
  p.Allocated += n.Allocated;
  p.Files += n.Files;
  p.Dirs += n.Dirs + (n.IsDir() ? 1 : 0);
}
}  // namespace

void Snapshot::Finalize() {
  const size_t count = Nodes.size();
  Node* nodes = Nodes.data();
  // The counts of the ordered case are set while the order is checked: one
  // pass fewer over a large array.
  bool ordered = true;
  for (size_t i = 0; i < count; ++i) {
    if (nodes[i].Parent != NoID && nodes[i].Parent >= i) {
      ordered = false;
      break;
    }
    nodes[i].Files = nodes[i].IsDir() ? 0 : 1;
    nodes[i].Dirs = 0;
  }
  if (ordered) {
    // Each parent sits before its children here, so going backwards a folder's totals are complete
    // before they are passed up.
    for (size_t i = count; i-- > 1;) addToParent(nodes, nodes[i]);
  } else {
    // Otherwise totals rise from the leaves: a node is queued once its last child has been added.
    // Folders start with Dirs at 1 to count themselves in their parents; the loop at the end takes
    // that 1 off again.
    std::vector<uint32_t> pending(count, 0);
    for (size_t i = 0; i < count; ++i) {
      nodes[i].Files = nodes[i].IsDir() ? 0 : 1;
      nodes[i].Dirs = nodes[i].IsDir() ? 1 : 0;
      // A parent outside the array is treated as none.
      if (nodes[i].Parent != NoID && nodes[i].Parent < count) ++pending[nodes[i].Parent];
    }
    std::vector<ID> queue;
    queue.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      if (pending[i] == 0) queue.push_back(ID(i));
    }
    for (size_t head = 0; head < queue.size(); ++head) {
      const Node& n = nodes[queue[head]];
      if (n.Parent == NoID || n.Parent >= count) continue;
      Node& p = nodes[n.Parent];
      p.Size += n.Size;
      p.Allocated += n.Allocated;
      p.Files += n.Files;
      p.Dirs += n.Dirs;
      if (--pending[n.Parent] == 0) queue.push_back(n.Parent);
    }
    // Nodes on a cycle wait for each other and are never queued. If A and B name each other as
    // parent, both keep a pending count of 1 and 2 records are reported.
    if (queue.size() < count) {
      AddIssue(Root, Error(fmt::format("invalid parent cycle: {} records excluded", count - queue.size())));
    }
    for (size_t i = 0; i < count; ++i) {
      if (nodes[i].IsDir() && nodes[i].Dirs != 0) --nodes[i].Dirs;
    }
  }
  Elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - Started);
}

// Files and Dirs are not set here, so they must already hold 1 and 0 for a file, 0 and 0 for a
// folder, with parents placed before children.
void Snapshot::FinalizeOrderedLeaves() {
  Node* nodes = Nodes.data();
  for (size_t i = Nodes.size(); i-- > 1;) addToParent(nodes, nodes[i]);
  Elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - Started);
}

// order has to list parents before children and start with the root, because its first entry is
// not added to anything. Nodes left out of it pass nothing up.
void Snapshot::FinalizeInOrder(std::span<const ID> order) {
  Node* nodes = Nodes.data();
  for (size_t i = 0; i < Nodes.size(); ++i) {
    nodes[i].Files = nodes[i].IsDir() ? 0 : 1;
    nodes[i].Dirs = 0;
  }
  for (size_t i = order.size(); i-- > 1;) addToParent(nodes, nodes[order[i]]);
  Elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now() - Started);
}

void Snapshot::AddIssue(std::string_view path, const Error& err) {
  // Errors counts every issue, while the list stops growing at maxIssues.
  ++Errors;
  if (Issues.size() < maxIssues) Issues.push_back(Issue{std::string(path), err.message()});
}

std::vector<ID> Snapshot::Children(ID id) const {
  size_t n = 0;
  for (ID c = Nodes[id].FirstChild; c != NoID; c = Nodes[c].NextSibling) ++n;
  std::vector<ID> out;
  if (n == 0) return out;
  out.reserve(n);
  for (ID c = Nodes[id].FirstChild; c != NoID; c = Nodes[c].NextSibling) out.push_back(c);
  return out;
}

// A removed entry cuts off all that lies below it, hence the test at every step up to index 0.
// Running out of maxParentWalk steps counts as unreachable, which also ends a cycle.
bool Snapshot::Reachable(ID id) const noexcept {
  if (id >= Nodes.size()) return false;
  ID cur = id;
  for (int i = 0; i < maxParentWalk; ++i) {
    if (cur == NoID || cur >= Nodes.size()) return false;
    if (Nodes[cur].Flags & FlagRemoved) return false;
    if (cur == 0) return true;
    cur = Nodes[cur].Parent;
  }
  return false;
}

bool Snapshot::Contains(ID ancestor, ID id) const noexcept {
  ID cur = id;
  for (int i = 0; i < maxParentWalk; ++i) {
    if (cur == NoID || cur >= Nodes.size()) return false;
    if (cur == ancestor) return true;
    cur = Nodes[cur].Parent;
  }
  return false;
}

bool isMetadataName(std::string_view name) noexcept {
  // The length limit also keeps the lower-casing within buf. Only ASCII letters are folded: "$MFT"
  // matches, "$Recycle.Bin" does not.
  if (name.empty() || name.size() > 16 || name[0] != '$') return false;
  char buf[16];
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    buf[i] = (c >= 'A' && c <= 'Z') ? char(c + 0x20) : c;
  }
  static constexpr std::string_view metafileNames[] = {
      "$mft",    "$mftmirr", "$logfile", "$volume", "$attrdef", "$bitmap", "$boot",
      "$badclus", "$secure", "$upcase",  "$extend", "$quota",   "$objid",  "$reparse",
  };
  std::string_view lower(buf, name.size());
  return std::find(std::begin(metafileNames), std::end(metafileNames), lower) != std::end(metafileNames);
}

bool Snapshot::IsMetadata(ID id) const noexcept {
  if (id >= Nodes.size()) return false;
  const bool mft = Engine.find("MFT") != std::string::npos;
  // Bounded like path building, so a corrupt cycle cannot hang us.
  ID cur = id;
  for (size_t steps = 0; cur != NoID && cur != 0 && cur < Nodes.size() && steps < Nodes.size(); ++steps) {
    const Node& n = Nodes[cur];
    if (n.Flags & FlagUnresolved) return true;
    // Names count only directly below the root, so a "$Boot" deeper down is an ordinary entry. An
    // unresolved entry on the way up counts under any engine.
    if (n.Parent == 0) return mft && isMetadataName(NameView(cur));
    cur = n.Parent;
  }
  return false;
}

bool Snapshot::hasRemoved() const noexcept {
  for (const Node& n : Nodes) {
    if (n.Flags & FlagRemoved) return true;
  }
  return false;
}

}  // namespace ostrel::index
