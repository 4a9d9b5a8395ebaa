/*
 * Collects records and names in fixed-size chunks, so that adding never moves what is already
 * stored, and turns them into a Snapshot of two contiguous arrays. NewBuilder adds the root as
 * record 0, Add appends a record and links it under its parent, and Build moves or copies the
 * chunks into place and leaves the builder empty. The builder owns each chunk until it is handed
 * over, which a null pointer marks, and release gives back the rest.
 */
#include "index/builder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/cpu.h"
#include "base/unicode.h"
#include "base/vmem.h"
#include "base/parallel.h"

namespace ostrel::index {

namespace {
constexpr size_t nodeChunkBytes = nodeChunkRecords * sizeof(Node);

// Copies the first n bytes out of a chunk and gives the chunk back to the
// system piece by piece, so that copies in flight on every thread hold little
// more than their destinations.
void drainChunk(void* dst, void* chunk, size_t n, size_t chunkBytes) {
  constexpr size_t step = 256 * 1024;  // a whole number of pages
  char* src = static_cast<char*>(chunk);
  char* out = static_cast<char*>(dst);
  size_t done = 0;
  // For 600 KiB, two steps of 256 KiB are copied and freed here; the last 88 KiB are copied below,
  // then everything from 512 KiB to the chunk's end is freed.
  for (; n - done >= step; done += step) {
    std::memcpy(out + done, src + done, step);
    base::rawFree(src + done, step);
  }
  std::memcpy(out + done, src + done, n - done);
  base::rawFree(src + done, chunkBytes - done);
}

// Moves the pages holding the first n bytes of a chunk to dst, which lies
// in an array of whole pages (PagedAllocator) with room up to its last
// page, and gives back the rest of the chunk. False when refused: nothing
// moved.
bool moveChunk(void* dst, void* chunk, size_t n, size_t chunkBytes) noexcept {
  const size_t page = base::pageBytes();
  // Rounded up to whole pages: 5000 bytes with 4096-byte pages move 8192. The tail is freed only
  // after the move succeeded, so a refusal leaves the chunk intact for copying.
  const size_t moved = (n + page - 1) / page * page;
  if (moved > chunkBytes || !base::rawMove(chunk, moved, dst)) return false;
  if (moved < chunkBytes) base::rawFree(static_cast<char*>(chunk) + moved, chunkBytes - moved);
  return true;
}
}  // namespace

Builder::Builder(Builder&& other) noexcept
    : snap_(std::move(other.snap_)),
      nodeChunks_(std::move(other.nodeChunks_)),
      nameChunks_(std::move(other.nameChunks_)),
      count_(other.count_),
      bytes_(other.bytes_) {
  other.nodeChunks_.clear();
  other.nameChunks_.clear();
  // A move leaves plain integers as they were, so the counters are zeroed to agree with the
  // emptied chunk lists.
  other.count_ = 0;
  other.bytes_ = 0;
}

Builder& Builder::operator=(Builder&& other) noexcept {
  if (this != &other) {
    // The chunks held so far must go first, because overwriting the lists would lose the pointers
    // to them.
    release();
    snap_ = std::move(other.snap_);
    nodeChunks_ = std::move(other.nodeChunks_);
    nameChunks_ = std::move(other.nameChunks_);
    count_ = other.count_;
    bytes_ = other.bytes_;
    other.nodeChunks_.clear();
    other.nameChunks_.clear();
    other.count_ = 0;
    other.bytes_ = 0;
  }
  return *this;
}

Builder::~Builder() { release(); }

void Builder::release() noexcept {
  for (Node*& c : nodeChunks_) {
    base::rawFree(c, nodeChunkBytes);
    c = nullptr;
  }
  for (char*& c : nameChunks_) {
    base::rawFree(c, nameChunkBytes);
    c = nullptr;
  }
  nodeChunks_.clear();
  nameChunks_.clear();
}

size_t Builder::heldChunks() const noexcept {
  size_t n = 0;
  for (Node* c : nodeChunks_) n += c != nullptr;
  for (char* c : nameChunks_) n += c != nullptr;
  return n;
}

Result<Builder> NewBuilder(std::string_view root) {
  Builder b;
  b.snap_ = std::make_unique<Snapshot>();
  b.snap_->Root = std::string(root);
  b.snap_->Started = std::chrono::system_clock::now();
  std::string name = rootName(root);
  auto id = b.Add(NoID, name, 0, 0, 0, FlagDir);
  if (!id) return std::unexpected(std::move(id.error()));
  return b;
}

Result<ID> Builder::Add(ID parent, std::string_view name, uint64_t size, uint64_t allocated, int64_t modified,
                        uint16_t flags) {
  if (uint64_t(count_) >= maxNodes || bytes_ + name.size() > maxNameBytes || name.size() > maxNameLength) {
    return std::unexpected(ErrIndexLimits());
  }
  // Every chunk this entry needs is obtained before anything changes.
  const bool needNodeChunk = count_ % nodeChunkRecords == 0;
  const uint64_t nameEnd = bytes_ + name.size();
  // Rounded up, so a name that ends exactly on a chunk's edge asks for no further chunk.
  const size_t nameChunksNeeded = size_t((nameEnd + nameChunkBytes - 1) / nameChunkBytes);
  Node* freshNodes = nullptr;
  if (needNodeChunk) {
    freshNodes = static_cast<Node*>(base::rawAllocFilled(nodeChunkBytes));
    if (freshNodes == nullptr) return std::unexpected(ErrChunkAlloc());
  }
  const size_t had = nameChunks_.size();
  while (nameChunks_.size() < nameChunksNeeded) {
    char* c = static_cast<char*>(base::rawAllocFilled(nameChunkBytes));
    if (c == nullptr) {
      // Only chunks obtained in this call are given back. count_ and bytes_ have not changed yet,
      // so the builder is left as it was before the call.
      for (size_t i = had; i < nameChunks_.size(); ++i) base::rawFree(nameChunks_[i], nameChunkBytes);
      nameChunks_.resize(had);
      base::rawFree(freshNodes, nodeChunkBytes);
      return std::unexpected(ErrChunkAlloc());
    }
    nameChunks_.push_back(c);
  }
  if (freshNodes != nullptr) nodeChunks_.push_back(freshNodes);

  Node n = blankNode();
  n.Size = size;
  n.Allocated = allocated;
  n.Parent = parent;
  // The narrowing casts keep the value only while maxNameBytes and maxNameLength fit 32 and 16
  // bits.
  n.NameOffset = uint32_t(bytes_);
  n.NameLength = uint16_t(name.size());
  n.Flags = flags;
  n.Modified = unixSeconds(modified);
  const ID id = ID(count_);
  if (parent != NoID) {
    // The new record goes to the head of the list, which needs no walk but reverses the order:
    // adding 1, 2, 3 under a folder lists 3, 2, 1. The parent must have been added already, and
    // its Files and Dirs are not updated here.
    Node& p = NodeAt(parent);
    n.NextSibling = p.FirstChild;
    p.FirstChild = id;
  }
  nodeChunks_.back()[size_t(count_) % nodeChunkRecords] = n;
  ++count_;

  size_t done = 0;
  // A name may straddle chunks: with 5 bytes left and 12 to write, it copies 5, then 7 into the
  // next. Build puts the chunks end to end, which joins the name again.
  while (done < name.size()) {
    size_t chunk = size_t(bytes_ / nameChunkBytes), off = size_t(bytes_ % nameChunkBytes);
    size_t take = std::min(name.size() - done, nameChunkBytes - off);
    std::memcpy(nameChunks_[chunk] + off, name.data() + done, take);
    done += take;
    bytes_ += take;
  }
  return id;
}

// Uses up the builder: snap_ is null afterwards, so neither Build nor Add may follow unless a new
// builder is assigned.
Snapshot Builder::Build() {
  Snapshot& s = *snap_;
  const size_t count = size_t(count_);
  s.Nodes = NodeList(count);  // left unwritten: each page is touched by its copy only
  char* names = s.Names.allocate(size_t(bytes_));
  Node* nodes = s.Nodes.data();

  const size_t nodeChunks = nodeChunks_.size();
  const size_t total = nodeChunks + nameChunks_.size();
  struct Piece {
    void* dst;
    void* chunk;
    size_t n;
    size_t chunkBytes;
  };
  auto piece = [&](size_t k) {
    if (k < nodeChunks) {
      size_t first = k * nodeChunkRecords;
      size_t n = std::min(nodeChunkRecords, count - first);
      return Piece{nodes + first, nodeChunks_[k], n * sizeof(Node), nodeChunkBytes};
    }
    size_t j = k - nodeChunks;
    size_t first = j * nameChunkBytes;
    size_t n = std::min<size_t>(nameChunkBytes, size_t(bytes_) - first);
    return Piece{names + first, nameChunks_[j], n, nameChunkBytes};
  };
  // Nulling the entry keeps release() from giving the same memory back twice. Workers handle
  // different entries, so they need no lock.
  auto handedOver = [&](size_t k) {
    if (k < nodeChunks) {
      nodeChunks_[k] = nullptr;
    } else {
      nameChunks_[k - nodeChunks] = nullptr;
    }
  };
  // Into arrays of whole pages the chunks' pages move, a few system calls
  // in all; whatever could not move is copied on every processor.
  const bool pagedNodes = PagedAllocator<Node>::paged(count);
  const bool pagedNames = size_t(bytes_) >= base::pagedArrayBytes;
  std::vector<size_t> copies;
  for (size_t k = 0; k < total; ++k) {
    const Piece p = piece(k);
    if ((k < nodeChunks ? pagedNodes : pagedNames) && moveChunk(p.dst, p.chunk, p.n, p.chunkBytes)) {
      handedOver(k);
    } else {
      copies.push_back(k);
    }
  }
  const size_t workers = std::min<size_t>(size_t(base::processors()), copies.size());
  if (!copies.empty()) {
    base::forEachPiece(copies.size(), workers, [&](size_t, size_t i) {
      const Piece p = piece(copies[i]);
      drainChunk(p.dst, p.chunk, p.n, p.chunkBytes);
      handedOver(copies[i]);
    });
  }
  release();
  Snapshot out = std::move(s);
  snap_.reset();
  count_ = 0;
  bytes_ = 0;
  return out;
}

// Reads src as little-endian 16-bit units, whatever the machine's byte order; an odd last byte is
// ignored.
void AppendUTF16(std::string& dst, std::string_view src) {
  dst.reserve(dst.size() + src.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(src.data());
  const size_t units = src.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = uint32_t(p[2 * i]) | (uint32_t(p[2 * i + 1]) << 8);
    if (u < 0x80) {
      dst.push_back(char(u));
      continue;
    }
    uint32_t r = u;
    if (u >= 0xD800 && u <= 0xDFFF) {
      // Stands for a surrogate without its partner. The unit after it is then decoded on its own,
      // since i advances past it only for a full pair.
      r = 0xFFFD;
      if (u <= 0xDBFF && i + 1 < units) {
        uint32_t lo = uint32_t(p[2 * i + 2]) | (uint32_t(p[2 * i + 3]) << 8);
        if (lo >= 0xDC00 && lo <= 0xDFFF) {
          // The units 0xD83D 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          r = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          ++i;
        }
      }
    }
    base::appendRune(dst, char32_t(r));
  }
}

}  // namespace ostrel::index
