// The direct master-file-table read, and where it joins the scanner.

#include "scan/mft.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/cpu.h"
#include "base/parallel.h"
#include "base/unicode.h"
#include "index/builder.h"
#include "index/path.h"
#include "ntfs/os.h"
#include "ntfs/record.h"
#include "scan/scan.h"

namespace ostrel::scan {

using base::Error;
using base::Result;
using base::Status;
using index::ID;
using index::NoID;
using ntfs::detail::addCapped;

namespace {

// One base record of a piece, ready to become a node.
struct MFTRecord {
  uint64_t reference;
  uint64_t parent;
  uint64_t size;
  uint64_t allocated;
  int64_t modified;
  uint32_t nameOff;
  uint16_t nameLen;
  uint16_t flags;
  uint8_t rank;
  uint32_t hash;  // of the name, as the check for names given twice in a folder tells names apart
};

// A name found in an extension record. links is the number of non-DOS names
// that record holds for its base file.
struct MFTName {
  uint64_t base;
  uint64_t parent;
  uint32_t nameOff;
  uint16_t nameLen;
  uint8_t rank;
  uint16_t links;
};

struct MFTExtension {
  uint64_t base;
  uint64_t size;
  uint64_t allocated;
};

// The rank of a name put in place of an unusable one: no other name replaces it.
constexpr uint8_t kPlaceholderRank = 0xFF;

struct MFTIssue {
  uint64_t number;
  Error err;
};

// One piece in flight and the buffer it is read into. Chunks are made once
// per read and handed from task to task, so only one task holds a chunk.
struct MFTChunk {
  ntfs::MftPiece piece;
  ntfs::AlignedBuffer data;
  std::vector<MFTRecord> records;
  std::string names;
  std::vector<MFTExtension> extensions;
  std::vector<MFTName> extNames;
  std::vector<MFTIssue> issues;
  uint64_t root = 0;
  uint64_t hardLinks = 0;
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t bytes = 0;
  std::optional<Error> err;

  void parse(const ntfs::VolumeReader& v, bool foldNames);
};

// The hash under which names given twice in one folder are found; folded
// names when the root's path style tells letters of either case alike.
// scratch holds the folded name.
uint32_t nameHash(std::string_view name, bool fold, std::string& scratch) {
  const uint64_t h = std::hash<std::string_view>{}(fold ? std::string_view(scratch = base::foldCase(name)) : name);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// A name that would make a row's path name another object: the row of a
// ".." file would carry its grandparent's path.
bool unusableName(std::string_view name) {
  return name.empty() || name == "." || name == ".." || name.find('/') != name.npos ||
         name.find('\0') != name.npos;
}

// Bytes the volume holds; unknown geometry bounds nothing.
uint64_t volumeBytes(const ntfs::VolumeReader& v) {
  uint64_t bytes = 0;
  if (v.clusters <= 0 || v.cluster <= 0 ||
      __builtin_mul_overflow(static_cast<uint64_t>(v.clusters), static_cast<uint64_t>(v.cluster), &bytes)) {
    return UINT64_MAX;
  }
  return bytes;
}

// Bounds a record's sizes by the volume. Only sparse or compressed streams
// may be larger than the volume that holds them.
bool boundSizes(uint64_t& size, uint64_t& allocated, bool sparse, uint64_t volume) {
  const bool over = allocated > volume || (!sparse && size > volume);
  if (allocated > volume) allocated = volume;
  if (!sparse && size > volume) size = volume;
  return over;
}

Error beyondVolume(uint64_t size, uint64_t allocated) {
  return Error(fmt::format("sizes beyond the volume ({} bytes, {} allocated); counted as the volume's size", size,
                           allocated));
}

void MFTChunk::parse(const ntfs::VolumeReader& v, bool foldNames) {
  std::string folded;
  records.clear();
  names.clear();
  extensions.clear();
  extNames.clear();
  issues.clear();
  root = hardLinks = files = folders = bytes = 0;

  const auto record = static_cast<size_t>(v.record);
  const auto length = static_cast<size_t>(piece.length);
  const uint64_t volume = volumeBytes(v);
  for (size_t k = 0; (k + 1) * record <= length; ++k) {
    // The reader's copy leaves the piece out of this processor's caches, and
    // a record's attributes are read one jump at a time: asking for the
    // record after next as a whole keeps the walk from waiting on memory.
    if ((k + 3) * record <= length) {
      for (size_t at = (k + 2) * record; at < (k + 3) * record; at += 64) __builtin_prefetch(data.data() + at);
    }
    const uint64_t number = piece.first + k;
    const ntfs::MutableBytes slot(data.data() + k * record, record);
    // Slots never written since the table was formatted cost one compare.
    if (std::memcmp(slot.data(), "FILE", 4) != 0) continue;
    if (Status s = ntfs::fixup(slot, v.sector); !s) {
      issues.push_back({number, std::move(s.error())});
      continue;
    }
    Result<std::optional<ntfs::RecordInfo>> parsed = ntfs::parseRaw(slot, number, v.cluster);
    if (!parsed) {
      issues.push_back({number, std::move(parsed.error())});
      continue;
    }
    if (!*parsed) continue;
    // A copy of another record, such as the mirror of the first records read
    // through a damaged mapping, would add that record again.
    if (Status s = ntfs::checkNumber(slot, number); !s) {
      issues.push_back({number, std::move(s.error())});
      continue;
    }
    const ntfs::RecordInfo& r = **parsed;

    const auto nameOff = static_cast<uint32_t>(names.size());
    index::AppendUTF16(names, std::string_view(reinterpret_cast<const char*>(r.name.data()), r.name.size()));
    const std::string_view name = std::string_view(names).substr(nameOff);
    const bool badName = r.rank != 0 && number != 5 && unusableName(name);
    if (badName) {
      issues.push_back({number, Error(fmt::format("unusable file name {}", base::quote(name)))});
      names.resize(nameOff);
    }
    uint64_t size = r.size;
    uint64_t allocated = r.allocated;
    const bool overstated = !r.directory && r.overstated != 0;
    if (overstated) {
      issues.push_back({number, Error(fmt::format("data size beyond its clusters by {} bytes; cut back to the "
                                                  "allocated bytes",
                                                  r.overstated))});
    }
    const bool over = !r.directory && boundSizes(size, allocated, r.sparse, volume);
    if (over) issues.push_back({number, beyondVolume(r.size, r.allocated)});

    if (r.base != 0) {
      if (size != 0 || allocated != 0) extensions.push_back({r.base, size, allocated});
      const auto nameLen = static_cast<uint16_t>(names.size() - nameOff);
      if (nameLen != 0 || r.names != 0) extNames.push_back({r.base, r.parent, nameOff, nameLen, r.rank, r.names});
      continue;
    }
    if (number == 5) {
      root = r.reference;
      names.resize(nameOff);
      continue;
    }
    uint16_t flags = 0;
    uint8_t rank = r.rank;
    if (r.directory) flags |= index::FlagDir;
    if (r.reparse) flags |= index::FlagReparse;
    if (r.cloud && !r.directory) flags |= index::FlagCloud;
    if (badName) {
      // Kept, so that its bytes still count, under a name no file can have
      // on this system; unresolved, so that it has no path to act on.
      names += fmt::format("[MFT #{}]", number);
      flags |= index::FlagUnresolved | index::FlagIncomplete;
      rank = kPlaceholderRank;
    }
    if (over || overstated) flags |= index::FlagIncomplete;
    const auto nameLen = static_cast<uint16_t>(names.size() - nameOff);
    if (r.directory) {
      size = allocated = 0;
      ++folders;
    } else {
      ++files;
      bytes = addCapped(bytes, size);
      // The header's link count also counts a separate DOS name, so the
      // further names are counted from the names themselves.
      if (r.names > 1) hardLinks += r.names - 1u;
    }
    const uint32_t hash = nameHash(std::string_view(names).substr(nameOff, nameLen), foldNames, folded);
    records.push_back({r.reference, r.parent, size, allocated, r.modified, nameOff, nameLen, flags, rank, hash});
  }
}

// From a record reference to its node. Up to the dense limit a list indexed
// by record number, checked against the node's sequence number; beyond it an
// open-addressing map keyed by the whole reference. Both answer alike.
class RecordLookup {
 public:
  RecordLookup(uint64_t records, size_t expected, uint64_t denseLimit) : dense_(records <= denseLimit) {
    if (dense_) {
      ids_.assign(records, NoID);
    } else {
      resize(std::bit_ceil(std::max<size_t>(expected * 2, 64)));
    }
  }

  void set(uint64_t reference, ID id) {
    if (dense_) {
      const uint64_t n = reference & ntfs::kRecordNumberMask;
      if (n < ids_.size()) ids_[n] = id;
      return;
    }
    if ((used_ + 1) * 2 > ids_.size()) resize(ids_.size() * 2);
    size_t i = slot(reference);
    if (ids_[i] == NoID) ++used_;
    keys_[i] = reference;
    ids_[i] = id;
  }

  // The record number of each node it points at, by ID.
  std::vector<uint64_t> numbers(size_t nodes) const {
    std::vector<uint64_t> out(nodes, 0);
    for (size_t i = 0; i < ids_.size(); ++i) {
      if (ids_[i] < nodes) out[ids_[i]] = dense_ ? i : keys_[i] & ntfs::kRecordNumberMask;
    }
    return out;
  }

  ID find(uint64_t reference, const std::vector<uint16_t>& sequences) const {
    if (dense_) {
      const uint64_t n = reference & ntfs::kRecordNumberMask;
      if (n >= ids_.size()) return NoID;
      const ID id = ids_[n];
      if (id == NoID || sequences[id] != reference >> 48) return NoID;
      return id;
    }
    return ids_[slot(reference)];
  }

 private:
  // The slot holding reference, or the empty slot where it would go.
  size_t slot(uint64_t reference) const {
    const size_t mask = ids_.size() - 1;
    size_t i = static_cast<size_t>((reference * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (ids_[i] != NoID && keys_[i] != reference) i = (i + 1) & mask;
    return i;
  }

  void resize(size_t n) {
    std::vector<uint64_t> keys = std::move(keys_);
    std::vector<ID> ids = std::move(ids_);
    keys_.assign(n, 0);
    ids_.assign(n, NoID);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] != NoID) {
        const size_t s = slot(keys[i]);
        keys_[s] = keys[i];
        ids_[s] = ids[i];
      }
    }
  }

  bool dense_;
  std::vector<ID> ids_;
  std::vector<uint64_t> keys_;  // map form only
  size_t used_ = 0;
};

// Finds the names given twice in one folder, telling names apart as the
// root's path style does. Names are hashed (nameHash) as they are parsed; one
// small table then serves each folder in turn, so that the check stays in
// cache and looks at names again only when their hashes meet.
class SiblingNames {
 public:
  struct Child {
    ID id;
    uint32_t hash;
  };

  explicit SiblingNames(index::PathStyle style) : fold_(style == index::PathStyle::Windows) {}

  // Appends to out every child but the first of each name; children are
  // one folder's, lowest first.
  void check(const index::Snapshot& s, std::span<const Child> children, std::vector<ID>& out) {
    if (children.size() < 2) return;
    const size_t size = std::bit_ceil(children.size() * 2);
    if (slots_.size() < size) slots_.resize(size, Slot{0, {NoID, 0}});
    if (++generation_ == 0) {
      for (Slot& slot : slots_) slot.generation = 0;
      generation_ = 1;
    }
    const size_t mask = size - 1;
    for (const Child& c : children) {
      for (size_t i = c.hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (slot.generation != generation_) {
          slot = Slot{generation_, c};
          break;
        }
        if (slot.child.hash == c.hash && same(s.NameView(slot.child.id), s.NameView(c.id))) {
          out.push_back(c.id);
          break;
        }
      }
    }
  }

 private:
  struct Slot {
    uint32_t generation;
    Child child;
  };

  bool same(std::string_view a, std::string_view b) const {
    return a == b || (fold_ && base::foldCase(a) == base::foldCase(b));
  }

  bool fold_;
  uint32_t generation_ = 0;
  std::vector<Slot> slots_;
};

// Damaged records that each fit the volume can still claim more than it
// holds together, or more than a total can count: the files that would push
// the totals past that are cut back, so that no folder total wraps and the
// volume's allocated bytes never exceed its size.
// Files are given in node order, each once.
class TotalsBound {
 public:
  explicit TotalsBound(uint64_t volume) : volume_(volume) {}

  void add(index::Node& n) {
    bool bounded = false;
    if (n.Size > UINT64_MAX - size_) {
      n.Size = UINT64_MAX - size_;
      bounded = true;
    }
    if (n.Allocated > volume_ - allocated_) {
      n.Allocated = volume_ - allocated_;
      bounded = true;
    }
    size_ += n.Size;
    allocated_ += n.Allocated;
    if (bounded) {
      n.Flags |= index::FlagIncomplete;
      ++cut_;
    }
  }

  void report(index::Snapshot& snap) const {
    if (cut_ > 0) {
      snap.AddIssue(snap.Root, Error(fmt::format(
                                   "{} files claim more bytes than the volume holds; their sizes are cut back", cut_)));
    }
  }

 private:
  uint64_t volume_;
  uint64_t size_ = 0, allocated_ = 0, cut_ = 0;
};

// The tasks of one read. Whatever way the read ends, the destructor stops
// them, waits for every one, and only then closes the reader handles.
struct Tasks {
  explicit Tasks(const base::Cancel& parent) : stop(parent) {}
  ~Tasks() {
    stop.cancel();
    for (std::jthread& t : threads) {
      if (t.joinable()) t.join();
    }
    threads.clear();
    handles.clear();
  }
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  base::CancelSource stop;
  std::vector<std::shared_ptr<ntfs::VolumeFile>> handles;
  std::vector<std::jthread> threads;
};

// Chunks waiting for the next task. Each queue has room for every chunk of
// the read, so a push never waits, and it wakes one waiting task, not all of
// them: the parsers do not all wake for each piece the reader hands on. A
// fired stop token ends a wait at once and wins over a chunk that is ready.
class ChunkQueue {
 public:
  void push(MFTChunk* c) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(c);
    }
    ready_.notify_one();
  }
  // Nothing once the queue is closed and empty, or when the token fired.
  std::optional<MFTChunk*> pop(std::stop_token stop) {
    std::unique_lock lock(mu_);
    ready_.wait(lock, stop, [&] { return closed_ || !items_.empty(); });
    if (stop.stop_requested() || items_.empty()) return std::nullopt;
    MFTChunk* c = items_.front();
    items_.pop_front();
    return c;
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any ready_;
  std::deque<MFTChunk*> items_;
  bool closed_ = false;
};

// What the phases of one read hand on to each other.
struct MFTState {
  MFTState(const std::string& root, uint64_t total, size_t room, uint64_t denseLimit)
      : snap(index::New(root)), lookup(total, room, denseLimit),
        foldNames(index::styleOf(root) == index::PathStyle::Windows) {
    snap.Engine = EngineMFT;
    snap.Nodes.reserve(room);
    snap.Names.reserve(room * 28);
    sequences.reserve(room);
    parents.reserve(room);
    ranks.reserve(room);
    hashes.reserve(room);
  }

  index::Snapshot snap;
  // Per node: the record's sequence number, its parent reference and its
  // name rank. Entry 0 is the root's.
  std::vector<uint16_t> sequences = std::vector<uint16_t>(1, 0);
  std::vector<uint64_t> parents = std::vector<uint64_t>(1, 0);
  std::vector<uint8_t> ranks = std::vector<uint8_t>(1, 0);
  // Per node: the hash of its name (nameHash), found by the parsers.
  std::vector<uint32_t> hashes = std::vector<uint32_t>(1, 0);
  RecordLookup lookup;
  bool foldNames;  // as nameHash takes it
  // What extension records hold, applied once every base record is a node.
  std::string extNameBytes;
  std::vector<MFTExtension> extensions;
  std::vector<MFTName> extNames;
  // Nodes whose record gave no name of its own, with their record numbers.
  std::vector<std::pair<ID, uint64_t>> unnamed;
  bool rootSeen = false;
  // Every linked node's parent comes before it, as in most tables, where a
  // folder's record is older than its files': the nodes are then already
  // in placement order.
  bool parentsFirst = true;
};

// The nodes the table will give: the records in use by its bitmap, or a
// capped guess without one.
size_t expectedNodes(const ntfs::VolumeReader& volume, uint64_t total) {
  uint64_t estimate = std::min<uint64_t>(total, 1'000'000);
  if (volume.bitmap) {
    const std::vector<uint8_t>& bm = *volume.bitmap;
    const size_t bytes = std::min<size_t>(bm.size(), static_cast<size_t>((total + 7) / 8));
    estimate = 1;
    for (size_t i = 0; i < bytes; ++i) estimate += static_cast<uint64_t>(std::popcount(bm[i]));
  }
  return static_cast<size_t>(std::max<uint64_t>(estimate, 1));
}

// The chunks of one read and the queues that hand them on: free ones to the
// readers, read ones to the parsers, parsed ones to the merge.
struct ChunkFlow {
  ChunkFlow(size_t count, size_t length, size_t alignment, bool foldNames)
      : foldNames(foldNames) {
    for (size_t i = 0; i < count; ++i) {
      chunks.push_back(std::make_unique<MFTChunk>());
      // Read into before it is parsed, so its pages are first touched by
      // the reader rather than all at once here.
      chunks.back()->data = ntfs::AlignedBuffer(length, alignment, ntfs::AlignedBuffer::ForOverwrite{});
      free.push(chunks.back().get());
    }
  }

  bool foldNames;  // as nameHash takes it
  std::vector<std::unique_ptr<MFTChunk>> chunks;
  ChunkQueue free;
  ChunkQueue read;  // read, waiting to be parsed
  ChunkQueue results;
  std::atomic<size_t> next{0};  // the next piece a reader takes
  std::atomic<int> reading{0};  // readers still taking work; the last one closes read
};

// Each reader takes a free chunk and the next piece, and reads it through a
// handle of its own; parsers decode them, so that the reads keep the volume
// busy while the records of earlier pieces are decoded. Taking the chunk
// itself, the reader never waits for another task to hand it one.
Status startReaders(Tasks& tasks, ChunkFlow& flow, const ntfs::VolumeReader& shared, const MFTSettings& settings,
                    const std::vector<ntfs::MftPiece>& pieces, int readers, int parsers) {
  const std::stop_token stop = tasks.stop.handle().token();
  for (int r = 0; r < parsers; ++r) {
    tasks.threads.emplace_back([&read = flow.read, &results = flow.results, &shared, stop, foldNames = flow.foldNames] {
      while (std::optional<MFTChunk*> next = read.pop(stop)) {
        MFTChunk* c = *next;
        if (!c->err) c->parse(shared, foldNames);
        results.push(c);
      }
    });
  }
  flow.reading.store(readers);
  ntfs::VolumeFile* ahead = shared.f.get();
  for (int r = 0; r < readers; ++r) {
    Result<std::shared_ptr<ntfs::VolumeFile>> h =
        settings.openReader ? settings.openReader(shared) : shared.reader();
    if (!h) return base::fail(std::move(h.error()));
    tasks.handles.push_back(*h);
    tasks.threads.emplace_back([&flow, &pieces, stop, ahead, file = h->get()] {
      while (std::optional<MFTChunk*> next = flow.free.pop(stop)) {
        MFTChunk* c = *next;
        const size_t i = flow.next.fetch_add(1);
        if (i >= pieces.size()) {
          flow.free.push(c);
          break;
        }
        // Asking the volume for the pieces ahead keeps its queue full while
        // this one is read and decoded; each piece is asked for once.
        for (size_t k = i == 0 ? 0 : i + mftPrefetchPieces - 1; k < i + mftPrefetchPieces && k < pieces.size(); ++k) {
          ahead->prefetch(pieces[k].physical, pieces[k].length);
        }
        c->piece = pieces[i];
        c->err.reset();
        const ntfs::MutableBytes into = c->data.bytes().first(static_cast<size_t>(c->piece.length));
        if (Status s = file->readAt(into, c->piece.physical); !s) c->err = std::move(s.error());
        flow.read.push(c);
      }
      if (flow.reading.fetch_sub(1) == 1) flow.read.close();
    });
  }
  return {};
}

// Adds one parsed piece: its issues, its base records as nodes, and what its
// extension records hold for later.
Status mergeChunk(MFTState& st, const MFTChunk& c, Progress& progress, int64_t recordBytes) {
  if (c.err) return base::fail(*c.err);
  index::Snapshot& snap = st.snap;
  for (const MFTIssue& i : c.issues) {
    snap.AddIssue(fmt::format("MFT #{}", i.number), i.err);
    progress.Errors.fetch_add(1);
  }
  if (c.root != 0) {
    st.lookup.set(c.root, 0);
    st.sequences[0] = static_cast<uint16_t>(c.root >> 48);
    st.rootSeen = true;
  }
  st.extensions.insert(st.extensions.end(), c.extensions.begin(), c.extensions.end());
  for (MFTName n : c.extNames) {
    const auto off = static_cast<uint32_t>(st.extNameBytes.size());
    st.extNameBytes.append(c.names, n.nameOff, n.nameLen);
    n.nameOff = off;
    st.extNames.push_back(n);
  }
  for (const MFTRecord& r : c.records) {
    Result<ID> id = snap.Add(NoID, std::string_view(c.names).substr(r.nameOff, r.nameLen), r.size, r.allocated,
                             r.modified, r.flags);
    if (!id) return base::fail(std::move(id.error()));
    const uint64_t number = r.reference & ntfs::kRecordNumberMask;
    // The file system keeps records below 16 for itself; the spare ones have no name.
    if (r.nameLen == 0 && number >= 16) st.unnamed.emplace_back(*id, number);
    st.lookup.set(r.reference, *id);
    st.sequences.push_back(static_cast<uint16_t>(r.reference >> 48));
    st.parents.push_back(r.parent);
    st.ranks.push_back(r.rank);
    st.hashes.push_back(r.hash);
  }
  snap.HardLinks += c.hardLinks;
  progress.Files.fetch_add(c.files);
  progress.Folders.fetch_add(c.folders);
  progress.Bytes.fetch_add(c.bytes);
  progress.Records.store(c.piece.first + static_cast<uint64_t>(c.piece.length / recordBytes));
  return {};
}

// Reads and parses the pieces on tasks of their own and merges them, strictly
// in table order. The tasks have ended when it returns.
Status readPieces(const base::Cancel& cancel, std::optional<MFTState>& state, const std::string& root,
                  Progress& progress, const ntfs::VolumeReader& volume, const MFTSettings& settings,
                  const std::vector<ntfs::MftPiece>& pieces) {
  int readers = std::min(ntfs::mftMaxReaders, base::processors());
  if (pieces.size() < static_cast<size_t>(readers)) readers = static_cast<int>(pieces.size());
  readers = std::max(readers, 1);
  // No piece is longer than a chunk, and a small table has shorter ones.
  int64_t longest = volume.record;
  for (const ntfs::MftPiece& p : pieces) longest = std::max(longest, p.length);
  ChunkFlow flow(mftChunks, static_cast<size_t>(longest),
                 static_cast<size_t>(std::max<int64_t>(volume.sector, 4096)),
                 index::styleOf(root) == index::PathStyle::Windows);

  // Declared after everything the tasks use, so it ends them first.
  Tasks tasks(cancel);
  const int parsers = std::clamp(base::processors() - readers, 1, mftMaxParsers);
  if (Status s = startReaders(tasks, flow, volume, settings, pieces, readers, parsers); !s) return s;
  // Made while the first pieces are read: filling the record lookup takes
  // about as long as reading a piece.
  const auto total = static_cast<uint64_t>(volume.length / volume.record);
  MFTState& st = state.emplace(root, total, expectedNodes(volume, total), settings.denseLimit);

  const std::stop_token stop = tasks.stop.handle().token();
  std::map<int, MFTChunk*> parked;
  for (int next = 0; next < static_cast<int>(pieces.size());) {
    std::optional<MFTChunk*> arrived = flow.results.pop(stop);
    // Only the caller's handle stops the tasks while the merge runs.
    if (!arrived) return base::fail(cancel.err());
    parked.emplace((*arrived)->piece.seq, *arrived);
    for (auto it = parked.find(next); it != parked.end(); it = parked.find(next)) {
      MFTChunk* c = it->second;
      parked.erase(it);
      if (Status s = mergeChunk(st, *c, progress, volume.record); !s) return s;
      flow.free.push(c);
      ++next;
    }
  }
  return {};
}

// Names held in extension records. Their non-DOS names are further names of
// the base file; a base record without a name of its own keeps one of them.
// Their sizes add to the base file's.
void applyExtensions(MFTState& st, Progress& progress, uint64_t volumeSize) {
  std::string folded;
  index::Snapshot& snap = st.snap;
  index::Node* nodes = snap.Nodes.data();
  if (!st.extNames.empty()) {
    std::unordered_map<uint64_t, uint32_t> links;
    for (const MFTName& n : st.extNames) links[n.base] += n.links;
    for (const auto& [base, n] : links) {
      const ID id = st.lookup.find(base, st.sequences);
      if (id == NoID || id == 0 || nodes[id].IsDir() || n == 0) continue;
      snap.HardLinks += st.ranks[id] == 0 ? n - 1 : n;
    }
  }
  for (const MFTName& n : st.extNames) {
    if (n.nameLen == 0) continue;
    const ID id = st.lookup.find(n.base, st.sequences);
    if (id == NoID || id == 0 || st.ranks[id] >= n.rank) continue;
    if (snap.Rename(id, std::string_view(st.extNameBytes).substr(n.nameOff, n.nameLen))) {
      st.parents[id] = n.parent;
      st.ranks[id] = n.rank;
      st.hashes[id] = nameHash(snap.NameView(id), st.foldNames, folded);
    }
  }
  for (const MFTExtension& e : st.extensions) {
    const ID id = st.lookup.find(e.base, st.sequences);
    if (id == NoID || nodes[id].IsDir()) continue;
    index::Node& n = nodes[id];
    n.Size = addCapped(n.Size, e.size);
    n.Allocated = addCapped(n.Allocated, e.allocated);
    if (n.Allocated > volumeSize) {
      snap.AddIssue(fmt::format("MFT #{}", e.base & ntfs::kRecordNumberMask), beyondVolume(n.Size, n.Allocated));
      progress.Errors.fetch_add(1);
      n.Allocated = volumeSize;
      n.Flags |= index::FlagIncomplete;
    }
  }
}

// Nodes still without a name are left out of the tree (linkParents), as
// before, but no longer without a word.
void reportUnnamed(MFTState& st, Progress& progress) {
  index::Node* nodes = st.snap.Nodes.data();
  for (const auto& [id, number] : st.unnamed) {
    if (nodes[id].NameLength != 0) continue;  // an extension record named it
    st.snap.AddIssue(fmt::format("MFT #{}", number), Error(std::string(ErrNoUsableName)));
    progress.Errors.fetch_add(1);
  }
}

// The children that have a path, with their folders, in record order.
struct NamedChildren {
  struct Row {
    SiblingNames::Child child;
    ID parent;
  };
  NamedChildren(index::PathStyle style, size_t count) : group(count + 1, 0), siblings(style) { rows.reserve(count); }

  // Where each folder's children with a path begin in a list grouped by
  // folder, counted while linking and filled after: a counting sort by
  // parent, which keeps every folder's children in record order.
  std::vector<uint32_t> group;
  SiblingNames siblings;
  std::vector<Row> rows;
};

// Links every node to its parent; a node whose parent is gone or not a
// folder goes to the root, without a path. Returns how many did. Nodes still
// without a name are removed. One pass over the nodes also bounds the files'
// totals and lists the nodes kept, in order, for placementOrder.
Result<uint64_t> linkParents(const base::Cancel& cancel, MFTState& st, NamedChildren& named, TotalsBound& bound,
                             std::vector<ID>& kept) {
  index::Snapshot& snap = st.snap;
  index::Node* nodes = snap.Nodes.data();
  const size_t count = snap.Nodes.size();
  // Only a node without a name is removed, so a parent later in the table,
  // not yet reached here, is told by its name.
  auto removed = [nodes](ID id) { return id != 0 && nodes[id].NameLength == 0; };
  uint64_t stale = 0;
  kept.reserve(count);
  kept.push_back(0);
  for (size_t m = 1; m < count; ++m) {
    if (m % 8192 == 0 && cancel.cancelled()) return base::fail(cancel.err());
    index::Node& node = nodes[m];
    if (node.NameLength == 0) {
      node.Parent = NoID;
      node.Flags |= index::FlagRemoved;
      continue;
    }
    kept.push_back(static_cast<ID>(m));
    if (!node.IsDir()) bound.add(node);
    ID parent = st.lookup.find(st.parents[m], st.sequences);
    // A reparse folder is a valid parent: children it has on this volume are
    // records of their own, reached only through it, so nothing is counted twice.
    if (parent == NoID || parent == m || !nodes[parent].IsDir() || removed(parent)) {
      node.Flags |= index::FlagIncomplete | index::FlagUnresolved;
      ++stale;
      parent = 0;
    }
    if (node.Flags & index::FlagUnresolved) {
      ++snap.Unresolved;
    } else {
      ++named.group[parent + 1];  // a row without a path cannot name another object
      named.rows.push_back({{static_cast<ID>(m), st.hashes[m]}, parent});
    }
    if (parent > m) st.parentsFirst = false;
    node.Parent = parent;
    node.NextSibling = nodes[parent].FirstChild;
    nodes[parent].FirstChild = static_cast<ID>(m);
  }
  return stale;
}

// Nodes come in record order, so the lower record keeps a name that a
// damaged table gives twice in one folder; the others are kept apart as
// unusable names are, so that one path never names two objects.
void separateDuplicates(MFTState& st, Progress& progress, NamedChildren& named) {
  index::Snapshot& snap = st.snap;
  const size_t count = snap.Nodes.size();
  std::vector<uint32_t>& group = named.group;
  for (size_t p = 0; p < count; ++p) group[p + 1] += group[p];
  std::vector<SiblingNames::Child> grouped(named.rows.size());
  for (const NamedChildren::Row& r : named.rows) grouped[group[r.parent]++] = r.child;
  named.rows = {};
  // Each entry now holds where its folder's children end.
  std::vector<ID> duplicates;
  for (size_t p = 0, from = 0; p < count; from = group[p++]) {
    if (group[p] - from > 1) {
      named.siblings.check(snap, std::span<const SiblingNames::Child>(grouped).subspan(from, group[p] - from),
                           duplicates);
    }
  }
  if (duplicates.empty()) return;
  std::sort(duplicates.begin(), duplicates.end());
  const std::vector<uint64_t> numbers = st.lookup.numbers(count);
  for (ID id : duplicates) {
    const uint64_t n = numbers[id];
    snap.AddIssue(fmt::format("MFT #{}", n),
                  Error(fmt::format("duplicate file name {} in its folder", base::quote(snap.NameView(id)))));
    progress.Errors.fetch_add(1);
    (void)snap.Rename(id, fmt::format("[MFT #{}]", n));
    snap.Nodes[id].Flags |= index::FlagUnresolved | index::FlagIncomplete;
    ++snap.Unresolved;
  }
}

// Parents before children, and no cycles: follow each node up to a placed
// one, then place the chain from the top down. When every parent comes
// before its children, that is the nodes kept, in turn.
Result<std::vector<ID>> placementOrder(const index::Snapshot& snap, bool parentsFirst, std::vector<ID> kept) {
  const index::Node* nodes = snap.Nodes.data();
  const size_t count = snap.Nodes.size();
  if (parentsFirst) return kept;
  enum : uint8_t { notPlaced, onChain, placed };
  std::vector<uint8_t> state(count, notPlaced);
  state[0] = placed;
  for (size_t m = 1; m < count; ++m) {
    if (nodes[m].Flags & index::FlagRemoved) state[m] = placed;
  }
  std::vector<ID> order;
  order.reserve(count);
  order.push_back(0);
  std::vector<ID> chain;
  for (size_t m = 1; m < count; ++m) {
    ID cur = static_cast<ID>(m);
    while (state[cur] == notPlaced) {
      state[cur] = onChain;
      chain.push_back(cur);
      cur = nodes[cur].Parent;
    }
    if (state[cur] == onChain) return base::fail(std::string(ErrParentCycle));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      state[*it] = placed;
      order.push_back(*it);
    }
    chain.clear();
  }
  return order;
}

}  // namespace

Result<index::Snapshot> readMFT(const base::Cancel& cancel, const std::string& root, Progress& progress,
                                ntfs::VolumeReader& volume, const MFTSettings& settings) {
  Result<std::vector<ntfs::Run>> runs = volume.mftRuns();
  if (!runs) return base::fail(Error::wrap("MFT mapping", std::move(runs.error())));
  Result<std::vector<ntfs::MftPiece>> pieced = volume.mftPieces(*runs);
  if (!pieced) return base::fail(std::move(pieced.error()));
  const std::vector<ntfs::MftPiece> pieces = std::move(*pieced);

  const auto total = static_cast<uint64_t>(volume.length / volume.record);
  progress.TotalRecords.store(total);

  std::optional<MFTState> state;
  if (Status s = readPieces(cancel, state, root, progress, volume, settings, pieces); !s) {
    return base::fail(std::move(s.error()));
  }
  MFTState& st = *state;
  index::Snapshot& snap = st.snap;
  progress.Records.store(total);
  if (!st.rootSeen) return base::fail(std::string(ErrRootRecordMissing));

  const uint64_t volumeSize = volumeBytes(volume);
  applyExtensions(st, progress, volumeSize);

  progress.Phase.set(PhaseBuildingIndex);
  reportUnnamed(st, progress);
  NamedChildren named(index::styleOf(root), snap.Nodes.size());
  TotalsBound bound(volumeSize);
  std::vector<ID> kept;
  Result<uint64_t> stale = linkParents(cancel, st, named, bound, kept);
  if (!stale) return base::fail(std::move(stale.error()));
  separateDuplicates(st, progress, named);
  if (snap.Names.capacity() - snap.Names.size() > snap.Names.size() / 8) snap.Names.shrinkToFit();

  Result<std::vector<ID>> order = placementOrder(snap, st.parentsFirst, std::move(kept));
  if (!order) return base::fail(std::move(order.error()));

  if (*stale > 0) {
    snap.AddIssue(snap.Root, Error(fmt::format("{} records have stale or unavailable parents; displayed at root, paths disabled",
                                               *stale)));
  }
  bound.report(snap);
  progress.Phase.set(PhaseAggregating);
  snap.FinalizeInOrder(*order);
  return std::move(snap);
}

Result<index::Snapshot> scanMFT(const base::Cancel& cancel, const std::string& root, Progress& progress) {
  Result<ntfs::VolumeReader> v = ntfs::openVolume(root);
  if (!v) return base::fail(std::move(v.error()));
  // The main handle closes with the reader, whichever way the read ends.
  return readMFT(cancel, root, progress, *v);
}

MFTReader mftReader() { return scanMFT; }

bool isNTFS(std::string_view type, const std::string& source) {
  if (type == "ntfs" || type == "ntfs3" || type == "fuse.ntfs-3g" || type == "fuseblk.ntfs-3g") return true;
  // ntfs-3g mounts as plain "fuse" or "fuseblk"; only the source tells.
  if (source.empty() || source.front() != '/') return false;
  auto f = ntfs::openDevice(source, ntfs::Access::Random);
  if (!f) return false;
  uint8_t sector[512];
  if (!(*f)->readAt({sector, sizeof sector}, 0)) return false;
  return std::memcmp(sector + 3, "NTFS    ", 8) == 0;
}

bool isNTFSRoot(const std::string& root) {
  auto m = ntfs::mountAt(root);
  // A folder of a volume mounted elsewhere (a bind mount) is not its root:
  // the table would give the whole volume.
  if (!m || m->root != "/") return false;
  // The mount itself tells an ntfs-3g volume, so that a user who may not
  // read the source is told why the table was not read.
  if ((m->type == "fuse" || m->type == "fuseblk") && ntfs::answersNTFSAttributes(root)) return true;
  return isNTFS(m->type, m->source);
}

Engines defaultEngines() { return Engines{isNTFSRoot, mftReader()}; }

}  // namespace ostrel::scan
