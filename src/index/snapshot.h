#pragma once
// The in-memory index of one scan: fixed-size node records in one array,
// addressed by position, with every name in one shared byte arena.

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/vmem.h"

namespace ostrel::index {

using base::Error;
using base::Result;
using base::Status;

using ID = uint32_t;
inline constexpr ID NoID = 0xFFFFFFFF;

inline constexpr uint16_t FlagDir = 0x01;
inline constexpr uint16_t FlagReparse = 0x02;
inline constexpr uint16_t FlagHardLink = 0x04;
inline constexpr uint16_t FlagIncomplete = 0x08;
inline constexpr uint16_t FlagUnresolved = 0x10;
inline constexpr uint16_t FlagRemoved = 0x20;
inline constexpr uint16_t FlagCloud = 0x40;
// Beside FlagReparse on a folder: the mount point of another file system, not
// entered; a symbolic link to a folder has FlagReparse alone.
inline constexpr uint16_t FlagMount = 0x80;

inline constexpr size_t maxIssues = 100;
inline constexpr int maxParentWalk = 4096;
inline constexpr uint64_t maxNodes = 0xFFFFFFFF;
inline constexpr uint64_t maxNameBytes = 0xFFFFFFFF;
inline constexpr size_t maxNameLength = 65535;

// Trivial on purpose: bulk arrays of nodes are allocated without being
// zeroed, so that untouched pages cost nothing until they are written.
struct Node {
  uint64_t Size;
  uint64_t Allocated;
  uint32_t Modified;
  ID Parent;
  ID FirstChild;
  ID NextSibling;
  uint32_t NameOffset;
  uint16_t NameLength;
  uint16_t Flags;
  uint32_t Files;
  uint32_t Dirs;

  bool IsDir() const noexcept { return (Flags & FlagDir) != 0; }
  int64_t ModTime() const noexcept { return Modified; }
};
static_assert(sizeof(Node) == 48, "Node records are 48 bytes");
static_assert(offsetof(Node, Size) == 0 && offsetof(Node, Allocated) == 8 && offsetof(Node, Modified) == 16 &&
              offsetof(Node, Parent) == 20 && offsetof(Node, FirstChild) == 24 &&
              offsetof(Node, NextSibling) == 28 && offsetof(Node, NameOffset) == 32 &&
              offsetof(Node, NameLength) == 36 && offsetof(Node, Flags) == 38 && offsetof(Node, Files) == 40 &&
              offsetof(Node, Dirs) == 44);

// A node with every field 0 and both links NoID.
inline Node blankNode() noexcept {
  Node n{};
  n.FirstChild = NoID;
  n.NextSibling = NoID;
  return n;
}

// An allocator that leaves elements default-initialised (for Node: untouched).
template <typename T>
struct UninitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <typename U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
// UninitAllocator whose large arrays are whole pages of their own, so that
// the builder can move its filled pages into a snapshot's array.
template <typename T>
struct PagedAllocator : UninitAllocator<T> {
  template <typename U>
  struct rebind {
    using other = PagedAllocator<U>;
  };
  PagedAllocator() = default;
  template <typename U>
  PagedAllocator(const PagedAllocator<U>&) noexcept {}
  static bool paged(size_t n) noexcept { return n * sizeof(T) >= base::pagedArrayBytes; }
  T* allocate(size_t n) {
    if (paged(n)) return static_cast<T*>(base::pagedAlloc(n * sizeof(T)));
    return std::allocator<T>::allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (paged(n)) {
      base::pagedFree(p, n * sizeof(T));
    } else {
      std::allocator<T>::deallocate(p, n);
    }
  }
};
using NodeList = std::vector<Node, PagedAllocator<Node>>;

// The name arena. Copies share storage; whoever appends to shared storage
// moves to storage of its own first, so a copy never sees another's writes.
class NameArena {
 public:
  NameArena() = default;

  size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  const char* data() const noexcept { return buf_ ? buf_->bytes.get() : nullptr; }
  std::string_view view() const noexcept { return {data(), len_}; }
  std::string_view view(uint32_t offset, uint32_t length) const noexcept { return {data() + offset, length}; }

  void append(std::string_view bytes);
  void reserve(size_t n);
  // Bytes the storage holds room for.
  size_t capacity() const noexcept { return buf_ ? buf_->cap : 0; }
  // Moves the content into storage of exactly its length.
  void shrinkToFit();
  // Replaces the content by n bytes of fresh, unshared, unwritten storage and
  // returns it for the caller to fill (loaders and the builder). Large
  // storage is whole pages of its own (see PagedAllocator).
  char* allocate(size_t n);
  void clear() noexcept {
    buf_.reset();
    len_ = 0;
  }
  // True when another arena shares this storage (tests).
  bool shared() const noexcept { return buf_ && buf_.use_count() > 1; }

 private:
  struct Buffer {
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();
    std::unique_ptr<char[]> bytes;
    size_t cap = 0;
    bool paged = false;  // bytes came from base::pagedAlloc
  };
  void grow(size_t need);
  std::shared_ptr<Buffer> buf_;
  size_t len_ = 0;
};

struct Sort;  // index/sort/sort.h
// Key and rank functions of the sorts; called from several workers at once.
using SortKeyFunc = std::function<uint64_t(ID)>;
using RankFunc = std::function<uint32_t(ID)>;

struct Issue {
  std::string Path;
  std::string Message;
};

struct Snapshot {
  std::string Root;
  NodeList Nodes;
  NameArena Names;
  std::vector<Issue> Issues;
  uint64_t Errors = 0;
  uint64_t SkippedLinks = 0;
  uint64_t HardLinks = 0;
  uint64_t Unresolved = 0;
  std::string Engine;
  std::string Fallback;
  std::chrono::system_clock::time_point Started{};
  std::chrono::nanoseconds Elapsed{0};
  bool Cancelled = false;
  std::vector<std::string> Exclusions;
  uint64_t Excluded = 0;

  Snapshot() = default;
  // Whole snapshots are large: copies are made only through Clone.
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  Snapshot(Snapshot&&) noexcept = default;
  Snapshot& operator=(Snapshot&&) noexcept = default;

  // Appends one node and links it at the front of parent's child list (unless
  // parent is NoID). Refused, with the snapshot unchanged, beyond the 32-bit limits.
  Result<ID> Add(ID parent, std::string_view name, uint64_t size, uint64_t allocated, int64_t modified,
                 uint16_t flags);
  void Finalize();
  void FinalizeInOrder(std::span<const ID> order);
  // Finalize for nodes that all come after their parents and whose Files
  // and Dirs already hold a lone node's counts (Files 1 for a file, else 0;
  // Dirs 0), as the walk writes them: one pass instead of three.
  void FinalizeOrderedLeaves();
  void AddIssue(std::string_view path, const Error& err);

  std::string_view NameView(ID id) const noexcept {
    const Node& n = Nodes[id];
    return n.NameLength == 0 ? std::string_view{} : Names.view(n.NameOffset, n.NameLength);
  }
  std::string_view displayName(ID id) const noexcept { return id == 0 ? std::string_view(Root) : NameView(id); }
  std::vector<ID> Children(ID id) const;
  bool Reachable(ID id) const noexcept;
  bool Contains(ID ancestor, ID id) const noexcept;
  bool IsMetadata(ID id) const noexcept;
  bool hasRemoved() const noexcept;
  bool valid(ID id) const noexcept { return id < Nodes.size(); }

  // Paths (path.cpp).
  std::string Path(ID id) const;
  std::string& AppendPath(std::string& dst, ID id) const;
  bool appendRegularPath(std::string& dst, ID id) const;
  std::string joinPath(ID id) const;

  // Pre-order walk of scope's subtree in child-list order. visit(id) returns
  // whether to descend, or an error that ends the walk. Cancellation is
  // polled every 4096 visits and once more at the end.
  template <typename Visitor>
  Status walk(const base::Cancel& cancel, ID scope, Visitor&& visit) const;
  // walk that always descends.
  template <typename Visitor>
  Status Visit(const base::Cancel& cancel, ID scope, Visitor&& visit) const;

  // Editing (edit.cpp).
  Snapshot Clone() const;
  void Remove(std::span<const ID> ids);
  void Restore(std::span<const ID> ids);
  // Whether id is in parent's child list.
  bool linkedUnder(ID parent, ID id) const noexcept;
  Status Rename(ID id, std::string_view name);
  // Removes every top-most entry below the root that match accepts; returns how many.
  Result<uint64_t> Prune(const base::Cancel& cancel, const std::function<bool(ID)>& match);
  Snapshot Compact() const;

  // Writes the snapshot file at path (snapshotfile.cpp), compacted first when
  // records are detached; the target is replaced only when all succeeded.
  Status Save(const base::Cancel& cancel, std::string_view path) const;

  // Sorting (index/sort/). Lists are sorted in place; the snapshot is only read.
  int Compare(ID a, ID b, const index::Sort& s) const noexcept;
  void Sort(std::span<ID> ids, const index::Sort& s) const;
  Status SortContext(const base::Cancel& cancel, std::span<ID> ids, const index::Sort& s) const;
  // ids sorted by the column of s in either direction become the opposite one.
  Status ReverseSortContext(const base::Cancel& cancel, std::span<ID> ids, const index::Sort& s) const;
  // By (key, second) ascending; equal pairs by ID, or in the order of tie.
  Status SortByKeys(const base::Cancel& cancel, std::span<ID> ids, const SortKeyFunc& key,
                    const SortKeyFunc& second = {}, const index::Sort* tie = nullptr) const;
  Status SortByRankGroups(const base::Cancel& cancel, std::span<ID> ids, const RankFunc& rank, uint32_t maxRank,
                          bool descRank, const index::Sort& s, std::vector<uint32_t>* groups = nullptr) const;
  Status SortByRankValues(const base::Cancel& cancel, std::span<ID> ids, std::span<uint32_t> ranks,
                          uint32_t maxRank, bool descRank, const index::Sort& s,
                          std::vector<uint32_t>* groups = nullptr) const;
};

// Copies every field but Nodes and Names.
void copyScanFields(const Snapshot& from, Snapshot& to);

// A snapshot with Root = root, Started = now and its root folder node.
Snapshot New(std::string_view root);

// The one clamp for file times entering a node: 0 stays 0, negatives give 1,
// values past 32 bits give 0xFFFFFFFF.
uint32_t unixSeconds(int64_t seconds) noexcept;

// The name of the root node: the last element of root by the path style's rules.
std::string rootName(std::string_view root);

bool isMetadataName(std::string_view name) noexcept;

// The error texts of the arena limits and of a refused chunk.
const Error& ErrIndexLimits();
const Error& ErrChunkAlloc();

const Error& ErrInvalidScope();

template <typename Visitor>
Status Snapshot::walk(const base::Cancel& cancel, ID scope, Visitor&& visit) const {
  if (scope == NoID || scope >= Nodes.size()) return std::unexpected(ErrInvalidScope());
  const Node* nodes = Nodes.data();
  uint64_t visits = 0;
  ID cur = scope;
  for (;;) {
    if ((visits & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    ++visits;
    Result<bool> descend = visit(cur);
    if (!descend) return std::unexpected(std::move(descend.error()));
    if (*descend && nodes[cur].FirstChild != NoID) {
      cur = nodes[cur].FirstChild;
      continue;
    }
    for (;;) {
      if (cur == scope) return cancel.check();
      if (nodes[cur].NextSibling != NoID) {
        cur = nodes[cur].NextSibling;
        break;
      }
      cur = nodes[cur].Parent;
      if (cur == NoID) return cancel.check();  // broken links: stop rather than wander
    }
  }
}

template <typename Visitor>
Status Snapshot::Visit(const base::Cancel& cancel, ID scope, Visitor&& visit) const {
  return walk(cancel, scope, [&](ID id) -> Result<bool> {
    Status st = visit(id);
    if (!st) return std::unexpected(std::move(st.error()));
    return true;
  });
}

}  // namespace ostrel::index
