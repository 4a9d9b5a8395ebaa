/*
 * Turns a Snapshot into the bytes of a snapshot file and back. Saving compacts the tree if needed,
 * validates it, then streams header, information block, node records and names through a gzip
 * writer into an atomic file that is committed only if each step succeeded. Loading reads the same
 * four parts in the same order, insists that the stream ends there and builds a new Snapshot. Both
 * directions go through validateSnapshot, so they share one definition of a proper tree. Sizes are
 * checked against the format's limits before the arrays are allocated or the target is opened.
 */
#include "index/snapshotfile.h"

#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#include "base/atomicfile.h"
#include "base/json.h"
#include "base/readfile.h"
#include "index/gzmembers.h"

namespace ostrel::index {

using base::JSON;
using base::JSONFields;
using base::JSONWriter;

// Built on the first call, once even with concurrent callers, and kept from then on, so callers
// may hold the reference. The three below work alike.
const Error& ErrSnapshotTooLarge() {
  static const Error e = Error::sentinel("snapshot exceeds the 128 MiB uncompressed history limit");
  return e;
}

const Error& ErrSnapshotMetadata() {
  static const Error e = Error::sentinel("snapshot metadata too large");
  return e;
}

const Error& ErrSnapshotUnsupported() {
  static const Error e = Error::sentinel("unsupported or oversized Ostrel snapshot");
  return e;
}

const Error& ErrSnapshotTrailing() {
  static const Error e = Error::sentinel("unexpected trailing snapshot data");
  return e;
}

namespace {

template <typename T>
T loadLE(const char* p) noexcept {
  T v;
  // Copied rather than read through a cast pointer, because records are packed: the second record
  // of a batch starts at byte 52, which is no multiple of 8.
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

// Call sites name T explicitly, since it alone fixes how many bytes are written.
template <typename T>
void storeLE(char* p, T v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

// Records that are not in the tree would make the file unreadable: those
// removed, and those detached only because their parent is missing.
bool needsCompaction(const Snapshot& s) {
  if (s.hasRemoved()) return true;
  const Node* nodes = s.Nodes.data();
  // Starts at 1 because the root's Parent is NoID in a proper tree too. An empty snapshot passes
  // through without a read.
  for (size_t i = 1; i < s.Nodes.size(); ++i) {
    if (nodes[i].Parent == NoID) return true;
  }
  return false;
}

void writeNode(JSONWriter& w, const Node& n) {
  w.beginObject();
  w.key("Size").uint(n.Size);
  w.key("Allocated").uint(n.Allocated);
  w.key("Modified").uint(n.Modified);
  w.key("Parent").uint(n.Parent);
  // Links are written as plain numbers, so a missing one appears as 4294967295 (NoID).
  w.key("FirstChild").uint(n.FirstChild);
  w.key("NextSibling").uint(n.NextSibling);
  w.key("NameOffset").uint(n.NameOffset);
  w.key("NameLength").uint(n.NameLength);
  w.key("Flags").uint(n.Flags);
  w.key("Files").uint(n.Files);
  w.key("Dirs").uint(n.Dirs);
  w.endObject();
}

Status decodeIssue(const JSON& v, Issue& dst) {
  return JSONFields().field("Path", dst.Path).field("Message", dst.Message).decode(v);
}

}  // namespace

// Path stays empty, as a Snapshot has no such field to copy from.
SnapshotInfo snapshotInfoOf(const Snapshot& s) {
  SnapshotInfo info;
  info.Root = s.Root;
  info.Engine = s.Engine;
  info.Fallback = s.Fallback;
  info.Started = s.Started;
  info.Elapsed = s.Elapsed;
  info.Cancelled = s.Cancelled;
  info.Errors = s.Errors;
  info.SkippedLinks = s.SkippedLinks;
  info.HardLinks = s.HardLinks;
  info.Unresolved = s.Unresolved;
  info.Issues = s.Issues;
  info.Exclusions = s.Exclusions;
  info.Excluded = s.Excluded;
  // Without a root record, Total stays blankNode(), with both child links NoID.
  if (!s.Nodes.empty()) info.Total = s.Nodes[0];
  return info;
}

std::string encodeSnapshotInfo(const SnapshotInfo& info) {
  JSONWriter w;
  w.beginObject();
  w.key("Path").string(info.Path);
  w.key("Root").string(info.Root);
  w.key("Engine").string(info.Engine);
  w.key("Fallback").string(info.Fallback);
  w.key("Started").time(info.Started);
  w.key("Elapsed").duration(info.Elapsed);
  w.key("Cancelled").boolean(info.Cancelled);
  w.key("Errors").uint(info.Errors);
  w.key("SkippedLinks").uint(info.SkippedLinks);
  w.key("HardLinks").uint(info.HardLinks);
  w.key("Unresolved").uint(info.Unresolved);
  w.key("Issues");
  // An empty list is written as null, not as []; Exclusions below follows the same rule.
  if (info.Issues.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const Issue& is : info.Issues) {
      w.beginObject().key("Path").string(is.Path).key("Message").string(is.Message).endObject();
    }
    w.endArray();
  }
  w.key("Exclusions");
  if (info.Exclusions.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const std::string& e : info.Exclusions) w.string(e);
    w.endArray();
  }
  w.key("Excluded").uint(info.Excluded);
  w.key("Total");
  writeNode(w, info.Total);
  w.endObject();
  return w.take();
}

Result<SnapshotInfo> decodeSnapshotInfo(std::string_view text) {
  Result<JSON> doc = base::parseJSON(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Fields not listed below keep their defaults: Path is empty and Total is blankNode() in the
  // result, so totals must come from the root record.
  SnapshotInfo info;
  // "Path" and "Total" are written for other readers and ignored here.
  Status st = JSONFields()
                  .field("Root", info.Root)
                  .field("Engine", info.Engine)
                  .field("Fallback", info.Fallback)
                  .field("Started", info.Started)
                  .field("Elapsed", info.Elapsed)
                  .field("Cancelled", info.Cancelled)
                  .field("Errors", info.Errors)
                  .field("SkippedLinks", info.SkippedLinks)
                  .field("HardLinks", info.HardLinks)
                  .field("Unresolved", info.Unresolved)
                  .field("Issues",
                         [&](const JSON& v) { return base::decodeJSONArray(v, info.Issues, decodeIssue); })
                  .field("Exclusions", info.Exclusions)
                  .field("Excluded", info.Excluded)
                  .decode(*doc);
  if (!st) return std::unexpected(std::move(st.error()));
  return info;
}

// The caller provides snapshotRecordBytes of room at d. The offsets here and in decodeNode must
// change together.
void encodeNode(char* d, const Node& n) noexcept {
  storeLE<uint64_t>(d, n.Size);
  storeLE<uint64_t>(d + 8, n.Allocated);
  // Takes 8 bytes in the file but 4 in memory, which is why a record has 52 bytes instead of 48
  // and Parent sits at 24 instead of 20.
  storeLE<int64_t>(d + 16, int64_t(n.Modified));
  storeLE<uint32_t>(d + 24, n.Parent);
  storeLE<uint32_t>(d + 28, n.FirstChild);
  storeLE<uint32_t>(d + 32, n.NextSibling);
  storeLE<uint32_t>(d + 36, n.NameOffset);
  storeLE<uint16_t>(d + 40, n.NameLength);
  storeLE<uint16_t>(d + 42, n.Flags);
  storeLE<uint32_t>(d + 44, n.Files);
  storeLE<uint32_t>(d + 48, n.Dirs);
}

Node decodeNode(const char* s) noexcept {
  // Starts with indeterminate fields, so each one has to be assigned below. Links and name ranges
  // are taken as they come; validateSnapshot judges them later.
  Node n;
  n.Size = loadLE<uint64_t>(s);
  n.Allocated = loadLE<uint64_t>(s + 8);
  // The file can hold times that a node cannot: -5 becomes 1, and 5000000000 becomes 0xFFFFFFFF.
  n.Modified = unixSeconds(loadLE<int64_t>(s + 16));
  n.Parent = loadLE<uint32_t>(s + 24);
  n.FirstChild = loadLE<uint32_t>(s + 28);
  n.NextSibling = loadLE<uint32_t>(s + 32);
  n.NameOffset = loadLE<uint32_t>(s + 36);
  n.NameLength = loadLE<uint16_t>(s + 40);
  n.Flags = loadLE<uint16_t>(s + 42);
  n.Files = loadLE<uint32_t>(s + 44);
  n.Dirs = loadLE<uint32_t>(s + 48);
  return n;
}

Result<std::pair<SnapshotHeader, SnapshotInfo>> readSnapshotHeader(ByteReader& r) {
  char raw[snapshotHeaderBytes];
  if (Status st = readFull(r, raw); !st) return std::unexpected(std::move(st.error()));
  SnapshotHeader h;
  std::memcpy(h.Magic.data(), raw, 8);
  h.Records = loadLE<uint32_t>(raw + 8);
  h.Names = loadLE<uint32_t>(raw + 12);
  h.Metadata = loadLE<uint32_t>(raw + 16);
  // Checked before anything is allocated from these counts. The sum is taken in 64 bits so that a
  // huge record count cannot wrap to a small size; with no names, at most 2581110 records fit in
  // 128 MiB. The information block has its own limit and is not part of that sum.
  if (h.Magic != snapshotMagic || h.Records == 0 ||
      uint64_t(h.Records) * snapshotRecordBytes + h.Names > maxSnapshotBytes || h.Metadata > maxSnapshotMetadata) {
    return std::unexpected(ErrSnapshotUnsupported());
  }
  std::string meta(h.Metadata, '\0');
  if (Status st = readFull(r, meta); !st) return std::unexpected(std::move(st.error()));
  Result<SnapshotInfo> info = decodeSnapshotInfo(meta);
  if (!info) return std::unexpected(std::move(info.error()));
  return std::pair{h, std::move(*info)};
}

namespace {
// What the children of one folder on the walk's way down add up to so far.
struct ChildSums {
  uint64_t size = 0;
  uint64_t allocated = 0;
  // Stays set once either sum has passed 64 bits. A wrapped sum is small again and could otherwise
  // pass the comparison with the folder's total.
  bool wrapped = false;
};
}  // namespace

// Walks the links with a loop instead of recursion, so a deep tree costs one sums entry per level
// and no call stack.
Status validateSnapshot(const Snapshot& s, const base::Cancel& cancel) {
  const size_t count = s.Nodes.size();
  const Node* nodes = s.Nodes.data();
  // The count is tested first, so that record 0 is read only when it exists.
  if (count == 0 || !nodes[0].IsDir() || nodes[0].Parent != NoID || nodes[0].NextSibling != NoID) {
    return base::fail("invalid snapshot root");
  }
  const uint64_t arena = s.Names.size();
  // One byte per record; meeting a marked record again reveals a cycle or a record linked from two
  // places.
  std::vector<uint8_t> visited(count, 0);
  // Every writer of totals adds a folder's children to what the folder holds
  // itself and keeps the sums from wrapping, so no child list adds up to more
  // than its folder. One sum per level of the current path, checked when the
  // walk climbs out of the folder.
  std::vector<ChildSums> sums;
  sums.reserve(64);
  // Remembered instead of returned at once, so a fault in the structure found later in the walk is
  // reported ahead of wrong totals.
  bool badTotals = false;
  size_t seen = 0;
  // Climbing does not advance seen, so long climbs need a counter of their own to keep polling
  // cancel.
  uint64_t ups = 0;
  ID cur = 0;
  ID expected = NoID;  // the parent whose child list led to cur
  for (;;) {
    if (seen % 4096 == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    // The range test must come before the look into visited, since cur may be any number a file
    // holds.
    if (cur >= count || visited[cur]) return base::fail("invalid snapshot child graph");
    const Node& n = nodes[cur];
    // A record reached through the child list of folder 7 must name 7 as its Parent. The climb
    // below relies on this when it takes the next expected parent from the record.
    if (n.Parent != expected) return base::fail("invalid snapshot parent");
    // Names are only bounds-checked: files from other writers may hold empty ones.
    if (uint64_t(n.NameOffset) + n.NameLength > arena) return base::fail("invalid snapshot name");
    if (!n.IsDir() && n.FirstChild != NoID) return base::fail("file has snapshot children");
    visited[cur] = 1;
    ++seen;
    // The root is in no child list and has no entry in sums. For other records the last entry
    // belongs to their parent and is shared by all siblings.
    if (cur != 0) {
      ChildSums& t = sums.back();
      t.wrapped |= __builtin_add_overflow(t.size, n.Size, &t.size);
      t.wrapped |= __builtin_add_overflow(t.allocated, n.Allocated, &t.allocated);
    }
    if (n.FirstChild != NoID) {
      // Pushed only for a folder with children; the climb out of that folder pops it again.
      sums.emplace_back();
      expected = cur;
      cur = n.FirstChild;
      continue;
    }
    // Up through the checked parents until one has a next sibling.
    while (cur != 0 && nodes[cur].NextSibling == NoID) {
      if (++ups % 4096 == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      cur = expected;
      expected = nodes[cur].Parent;
      const ChildSums& t = sums.back();
      // cur is now the folder just left. With a Size of 100, children of 60 and 30 pass, while 60
      // and 50 give 110 and fail. A total above the sum is accepted.
      badTotals |= t.wrapped || t.size > nodes[cur].Size || t.allocated > nodes[cur].Allocated;
      sums.pop_back();
    }
    // Reached when the climb is back at the root, or at once when the root has no children.
    if (cur == 0) break;
    // expected is left as it is, because a sibling has the same parent.
    cur = nodes[cur].NextSibling;
  }
  // No record is counted twice, so a smaller number means that some record is in no child list.
  if (seen != count) return base::fail("unreachable snapshot record");
  if (badTotals) return base::fail("invalid snapshot totals");
  return cancel.check();
}

Result<Snapshot> decodeSnapshot(const base::Cancel& cancel, std::span<const char> file, bool parallel) {
  if (Status st = cancel.check(); !st) return std::unexpected(std::move(st.error()));
  std::vector<size_t> starts = gzipMemberStarts(file);
  std::unique_ptr<ByteReader> r;
  // A file with a single member takes the sequential reader even when parallel is set.
  if (parallel && starts.size() > 1) {
    r = std::make_unique<SegmentStream>(file, std::move(starts));
  } else {
    Result<std::unique_ptr<GzipReader>> g = GzipReader::Open(file);
    if (!g) return std::unexpected(std::move(g.error()));
    r = std::move(*g);
  }
  // Every way out below ends the reader, whose destructor joins its tasks.

  auto head = readSnapshotHeader(*r);
  if (!head) return std::unexpected(std::move(head.error()));
  // Both references point into head, which has to stay alive while they are used.
  const SnapshotHeader& h = head->first;
  SnapshotInfo& info = head->second;

  Snapshot s;
  s.Root = std::move(info.Root);
  s.Engine = std::move(info.Engine);
  s.Fallback = std::move(info.Fallback);
  s.Started = info.Started;
  s.Elapsed = info.Elapsed;
  s.Cancelled = info.Cancelled;
  s.Errors = info.Errors;
  s.SkippedLinks = info.SkippedLinks;
  s.HardLinks = info.HardLinks;
  s.Unresolved = info.Unresolved;
  s.Issues = std::move(info.Issues);
  s.Exclusions = std::move(info.Exclusions);
  s.Excluded = info.Excluded;
  // Leaves the records unwritten (see UninitAllocator); the batches below fill each one. The
  // header check has already bounded the size.
  s.Nodes.resize(h.Records);

  auto buf = std::make_unique_for_overwrite<char[]>(snapshotBatch * snapshotRecordBytes);
  Node* out = s.Nodes.data();
  for (size_t i = 0; i < h.Records; i += snapshotBatch) {
    if (cancel.cancelled()) return std::unexpected(cancel.err());
    // The last batch may be short: 10000 records are read as 8192 and then 1808.
    const size_t n = std::min<size_t>(snapshotBatch, h.Records - i);
    if (Status st = readFull(*r, {buf.get(), n * snapshotRecordBytes}); !st) {
      return std::unexpected(std::move(st.error()));
    }
    for (size_t k = 0; k < n; ++k) out[i + k] = decodeNode(buf.get() + k * snapshotRecordBytes);
  }
  char* names = s.Names.allocate(h.Names);
  if (Status st = readFull(*r, {names, h.Names}); !st) return std::unexpected(std::move(st.error()));

  // Tries to read one byte past the names. Success means surplus data, and only ErrEndOfData
  // counts as a proper end; another error is handed on, so a failure at the tail is not mistaken
  // for the end.
  char extra;
  Result<size_t> more = r->Read({&extra, 1});
  if (more) return std::unexpected(ErrSnapshotTrailing());
  if (!more.error().is(ErrEndOfData())) return std::unexpected(std::move(more.error()));
  r.reset();

  if (Status st = validateSnapshot(s, cancel); !st) return std::unexpected(std::move(st.error()));
  return s;
}

Result<Snapshot> loadSnapshotBytes(const base::Cancel& cancel, std::span<const char> file) {
  // Errors other than ErrSnapshotMember, cancellation among them, are returned from this pass
  // without a second try.
  Result<Snapshot> s = decodeSnapshot(cancel, file, true);
  // The parallel pass trusts a byte pattern; only the sequential pass decides.
  if (!s && s.error().is(ErrSnapshotMember())) s = decodeSnapshot(cancel, file, false);
  return s;
}

Result<Snapshot> LoadSnapshot(const base::Cancel& cancel, const std::string& path) {
  if (Status st = cancel.check(); !st) return std::unexpected(std::move(st.error()));
  Result<base::FileBytes> file = base::readFileBytes(path);
  if (!file) return std::unexpected(std::move(file.error()));
  Result<Snapshot> s = loadSnapshotBytes(cancel, file->bytes());
  // Only after decoding, which reads from these bytes. The snapshot has storage of its own and
  // does not point into them.
  file->release();
  return s;
}

Status Snapshot::Save(const base::Cancel& cancel, std::string_view path) const {
  return saveSnapshot(*this, cancel, path, {});
}

Status saveSnapshot(const Snapshot& source, const base::Cancel& cancel, std::string_view path,
                    const std::function<void()>& afterWrite) {
  // Owns the compacted copy for as long as s may point to it. The source itself is never changed.
  std::optional<Snapshot> compacted;
  const Snapshot* s = &source;
  if (needsCompaction(source)) {
    compacted.emplace(source.Compact());
    s = &*compacted;
  }
  // Also guarantees that both counts fit the 32-bit header fields they are cast to below. An empty
  // snapshot gets the same error.
  if (s->Nodes.empty() || uint64_t(s->Nodes.size()) * snapshotRecordBytes + s->Names.size() > maxSnapshotBytes) {
    return std::unexpected(ErrSnapshotTooLarge());
  }
  // Never write what LoadSnapshot would refuse.
  if (Status st = validateSnapshot(*s, cancel); !st) return st;
  const std::string info = encodeSnapshotInfo(snapshotInfoOf(*s));
  if (info.size() > maxSnapshotMetadata) return std::unexpected(ErrSnapshotMetadata());

  base::AtomicFile::Options target;
  target.cancel = cancel;
  Result<base::AtomicFile> file = base::AtomicFile::Create(path, snapshotTempPrefix, target);
  if (!file) return std::unexpected(std::move(file.error()));

  Status st;
  {
    base::AtomicFile& f = *file;
    // The callback holds references to f and afterWrite, so the enclosing block ends gz before the
    // file is discarded or committed.
    ParallelGzip gz([&f, &afterWrite](std::span<const char> b) {
      Status w = f.Write({b.data(), b.size()});
      if (afterWrite) afterWrite();
      return w;
    });
    char head[snapshotHeaderBytes];
    std::memcpy(head, snapshotMagic.data(), 8);
    storeLE<uint32_t>(head + 8, uint32_t(s->Nodes.size()));
    storeLE<uint32_t>(head + 12, uint32_t(s->Names.size()));
    storeLE<uint32_t>(head + 16, uint32_t(info.size()));
    gz.Write(head);
    gz.Write(info);

    auto buf = std::make_unique_for_overwrite<char[]>(snapshotBatch * snapshotRecordBytes);
    const Node* nodes = s->Nodes.data();
    const size_t count = s->Nodes.size();
    for (size_t i = 0; i < count; i += snapshotBatch) {
      if (cancel.cancelled()) {
        // Leaves the loop instead of the function, so that Close and Discard still run.
        st = std::unexpected(cancel.err());
        break;
      }
      const size_t n = std::min(snapshotBatch, count - i);
      for (size_t k = 0; k < n; ++k) encodeNode(buf.get() + k * snapshotRecordBytes, nodes[i + k]);
      gz.Write({buf.get(), n * snapshotRecordBytes});
    }
    if (st) gz.Write(s->Names.view());
    // Called after a cancellation too. This is the one status taken from gz; an earlier error in
    // st takes precedence over it.
    Status closed = gz.Close();
    if (st && !closed) st = std::move(closed);
  }
  if (!st) {
    file->Discard();
    return st;
  }
  return file->Commit(/*sync=*/true);
}

}  // namespace ostrel::index
