#pragma once
// Collects a scan's nodes and names in fixed chunks taken from virtual
// memory, so growing never copies, and moves their pages into one snapshot
// at the end (copying only small scans, or when the system refuses the move).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/snapshot.h"

namespace ostrel::index {

inline constexpr size_t nodeChunkRecords = 32768;
inline constexpr size_t nameChunkBytes = 1 << 20;

class Builder {
 public:
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  Builder(Builder&& other) noexcept;
  Builder& operator=(Builder&& other) noexcept;
  ~Builder();  // returns every chunk still held

  // Same contract as Snapshot::Add; also refused when a chunk cannot be had.
  Result<ID> Add(ID parent, std::string_view name, uint64_t size, uint64_t allocated, int64_t modified,
                 uint16_t flags);
  size_t Len() const noexcept { return size_t(count_); }
  // The record in its chunk; valid until Build.
  Node& NodeAt(ID id) noexcept { return nodeChunks_[id >> 15][id & 0x7FFF]; }
  // The snapshot being built: its fields other than Nodes and Names are
  // written directly while building.
  Snapshot& snapshot() noexcept { return *snap_; }
  // Hands over the finished snapshot (totals not yet computed). The builder is spent.
  Snapshot Build();

  // Chunks currently held (tests).
  size_t heldChunks() const noexcept;

 private:
  friend Result<Builder> NewBuilder(std::string_view root);
  Builder() = default;
  void release() noexcept;

  std::unique_ptr<Snapshot> snap_;
  std::vector<Node*> nodeChunks_;
  std::vector<char*> nameChunks_;
  int64_t count_ = 0;
  uint64_t bytes_ = 0;
};

// A builder whose snapshot has Root = root, Started = now and its root node.
Result<Builder> NewBuilder(std::string_view root);

// Appends the UTF-8 form of little-endian UTF-16 src; malformed input gives U+FFFD.
void AppendUTF16(std::string& dst, std::string_view src);

}  // namespace ostrel::index
