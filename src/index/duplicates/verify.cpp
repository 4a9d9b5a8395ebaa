// The verified mode: files of a shared size are hashed on three samples (or,
// up to 64 KiB, whole under a quick hash), those whose first digests meet are
// hashed in full under SHA-256, and every read is checked against the scan
// and against change while it ran.

#include <openssl/evp.h>
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "base/cpu.h"
#include "index/duplicates/verify.h"

namespace ostrel::index {

namespace {

// Narrows the candidates step by step: sizes held by one file are dropped, the rest is cut into
// batches that do not split a size, and each batch passes through a cheap first digest and then a
// full one. Reader threads live for the whole search, each with its own buffer, digest context and
// folder handles. They claim files from a shared counter and write to separate outcome slots,
// while the calling thread waits and then does the grouping alone. The recheck before a deletion
// uses the same read routine without the threads.
constexpr size_t maxBuffer = 65536;
constexpr size_t minBuffer = 4096;
constexpr std::string_view msgNotRegular = "not a regular file";
constexpr std::string_view msgChangedSinceScan = "file changed since the scan; rescan to include it";
constexpr std::string_view msgChangedDuring = "file changed during duplicate verification";
constexpr std::string_view msgReplaced = "file was replaced during duplicate verification";

const EVP_MD* sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md != nullptr ? md : EVP_sha256();
}

struct digestHash {
  size_t operator()(const duplicateDigest& d) const noexcept {
    uint64_t w;
    std::memcpy(&w, d.digest.data(), 8);
    return size_t(w ^ (d.size * 0x9E3779B97F4A7C15ULL));
  }
};

// Identities accepted in one batch; never more than the batch has files.
class identitySet {
 public:
  // At least twice as many slots as files keeps a free slot in reach of each probe; without one,
  // contains and insert could loop forever. A batch of 20 gets 64 slots.
  explicit identitySet(size_t n) : slots_(std::bit_ceil(std::max<size_t>(16, 2 * n))) {}
  bool contains(const duplicateIdentity& v) const noexcept {
    for (size_t i = slot(v);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == v) return true;
      // An all-zero identity marks a free slot, which works because readDuplicateIdentity gives no
      // identity for inode 0.
      if (slots_[i] == duplicateIdentity{}) return false;
    }
  }
  void insert(const duplicateIdentity& v) {
    size_t i = slot(v);
    while (!(slots_[i] == duplicateIdentity{}) && !(slots_[i] == v)) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = v;
  }

 private:
  size_t slot(const duplicateIdentity& v) const noexcept {
    return size_t((v.inode * 0x9E3779B97F4A7C15ULL ^ v.device) >> 17) & (slots_.size() - 1);
  }
  std::vector<duplicateIdentity> slots_;
};

// Closes the descriptor on each of the many early returns of readDuplicateCandidate.
class fileCloser {
 public:
  fileCloser(const ContentReader& fs, int fd) : fs_(fs), fd_(fd) {}
  ~fileCloser() { fs_.close(fd_); }
  fileCloser(const fileCloser&) = delete;
  fileCloser& operator=(const fileCloser&) = delete;

 private:
  const ContentReader& fs_;
  int fd_;
};

bool sameState(const FileInfo& a, const FileInfo& b) noexcept {
  return a.size == b.size && a.mtimeSec == b.mtimeSec && a.mtimeNsec == b.mtimeNsec;
}

}  // namespace

readerBuffer::readerBuffer() : ctx_(EVP_MD_CTX_new()) {}
readerBuffer::~readerBuffer() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
readerBuffer::readerBuffer(readerBuffer&& o) noexcept
    : data_(std::move(o.data_)), cap_(std::exchange(o.cap_, 0)), ctx_(std::exchange(o.ctx_, nullptr)) {}
readerBuffer& readerBuffer::operator=(readerBuffer&& o) noexcept {
  if (this != &o) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    data_ = std::move(o.data_);
    cap_ = std::exchange(o.cap_, 0);
    ctx_ = std::exchange(o.ctx_, nullptr);
  }
  return *this;
}

// Growing discards the old contents and invalidates spans handed out before. A first request for
// 100 bytes allocates 4096 but returns a span of 100, and a request for 0 returns one byte, so the
// pointer is never null.
std::span<char> readerBuffer::at(size_t n) {
  n = std::max<size_t>(n, 1);
  if (cap_ < n) {
    cap_ = std::max(n, minBuffer);
    data_ = std::make_unique_for_overwrite<char[]>(cap_);
  }
  return {data_.get(), n};
}

folderHandles::folderHandles(const Snapshot& s, const ContentReader& fs, size_t limit)
    : s_(s), fs_(fs), limit_(limit) {}

folderHandles::~folderHandles() {
  for (auto [id, fd] : open_) fs_.close(fd);
}

// Gives a handle to the folder holding id, or -1 when the caller must use the full path. The
// handle stays owned here and open until destruction.
int folderHandles::folderOf(ID id) {
  const ID parent = s_.Nodes[id].Parent;
  if (parent == NoID || parent >= s_.Nodes.size()) return -1;
  auto it = open_.find(parent);
  if (it != open_.end()) return it->second;
  // At the limit nothing is closed to make room; folders already open keep serving, others go by
  // path.
  if (held_ >= limit_) return -1;
  auto fd = fs_.openFolderFd(s_.Path(parent));
  if (fd) ++held_;
  // A failure is remembered too, so a folder that cannot be opened is tried once and not again for
  // each file in it.
  open_.emplace(parent, fd ? *fd : -1);
  return fd ? *fd : -1;
}

readerPool::readerPool(const Snapshot& s, const ContentReader& fs, size_t readers)
    : s_(s), fs_(fs), buffers_(std::max<size_t>(readers, 1)) {
  // If the system refuses a thread, the pool works with those it got. With none, run does the work
  // on the calling thread, using own_ for its folders.
  try {
    for (size_t w = 0; w < buffers_.size(); ++w) {
      threads_.emplace_back([this, w](std::stop_token stop) { serve(w, stop); });
    }
  } catch (const std::system_error&) {
  }
  if (threads_.empty()) own_.emplace(s_, fs_, fs_.folderLimit());
}

readerPool::~readerPool() {
  for (std::jthread& t : threads_) t.request_stop();
  threads_.clear();  // joined here
}

void readerPool::serve(size_t w, std::stop_token stop) {
  // A table of its own holds only this reader's folders; a shared one holds
  // every reader's, which then share its room.
  const bool own = fs_.ownDescriptors();
  const size_t limit = fs_.folderLimit();
  folderHandles folders(s_, fs_, own ? limit : limit / buffers_.size());
  duplicateReader r{buffers_[w], &folders};
  // A reader compares round numbers instead of relying on the signal, so one that starts after run
  // has notified still takes the round that busy_ counts it in.
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(duplicateReader&)>* job;
    {
      std::unique_lock lock(mu_);
      if (!wake_.wait(lock, stop, [&] { return round_ != seen; })) return;
      seen = round_;
      job = job_;
    }
    (*job)(r);
    std::lock_guard lock(mu_);
    // The count drops only after the job is done, and under the lock, so run sees what the job
    // wrote when it wakes.
    if (--busy_ == 0) done_.notify_all();
  }
}

// Runs job once on each thread and returns when the last has finished, so job may refer to the
// caller's locals. The job itself has to divide the work, as hashCandidates does with a counter.
void readerPool::run(const std::function<void(duplicateReader&)>& job) {
  if (threads_.empty()) {
    duplicateReader r{buffers_[0], &*own_};
    job(r);
    return;
  }
  std::unique_lock lock(mu_);
  job_ = &job;
  busy_ = threads_.size();
  ++round_;
  wake_.notify_all();
  done_.wait(lock, [&] { return busy_ == 0; });
}

std::optional<duplicateIdentity> readDuplicateIdentity(const FileInfo& open) noexcept {
  if (open.inode == 0) return std::nullopt;
  return duplicateIdentity{open.device, open.inode};
}

// One kind of result comes back: err when cancelled, issue when this one file failed, or ok with a
// digest. length is the file size for a whole read, but only the size of one sample when sampled
// is set. The checks run in a fixed order: the scan's size and time before reading, then path and,
// in doubt, handle after it.
hashOutcome readDuplicateCandidate(const Snapshot& s, const ContentReader& fs, const base::Cancel& cancel, ID id,
                                   uint64_t length, readerBuffer& buf, DuplicateProgress* progress, bool sampled,
                                   folderHandles* folders, bool quick) {
  hashOutcome out;
  if (cancel.cancelled()) {
    out.err = cancel.err();
    return out;
  }
  // By name in its open folder when there is one; the full path is built
  // only when needed, which most reads never are.
  const int folder = folders != nullptr ? folders->folderOf(id) : -1;
  std::string name;
  if (folder >= 0) {
    name = s.NameView(id);
    // openAt must stay inside the folder, so a name that is not a plain single component goes by
    // full path. A NUL would also cut the name short in c_str.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != name.npos) {
      name.clear();
    }
  }
  const bool byName = !name.empty();
  const std::string path = byName ? std::string() : s.Path(id);
  auto fail = [&](std::string_view msg) -> hashOutcome& {
    out.ok = false;
    out.issue = Issue{byName ? s.Path(id) : path, std::string(msg)};
    return out;
  };
  auto pathState = [&] { return byName ? fs.statAt(folder, name.c_str()) : fs.statPath(path); };
  // Opened first, without following a link or waiting on a FIFO or device,
  // and judged by the open file's own status: no look at the path before.
  auto fd = byName ? fs.openAt(folder, name.c_str()) : fs.open(path);
  if (!fd) {
    // What the path now names says more than the open's error.
    auto now = pathState();
    if (!now) return fail(now.error().message());
    if (!now->regular) return fail(msgNotRegular);
    return fail(fd.error().message());
  }
  fileCloser closer(fs, *fd);
  auto info = fs.statOpen(*fd);
  if (!info) return fail(info.error().message());
  if (!info->regular) return fail(msgNotRegular);
  const Node& n = s.Nodes[id];
  // The negative test comes before the cast, which would turn -1 into a huge size. A Modified of 0
  // is not compared.
  if (info->size < 0 || uint64_t(info->size) != n.Size ||
      (n.Modified != 0 && unixSeconds(info->mtimeSec) != n.Modified)) {
    return fail(msgChangedSinceScan);
  }
  out.info = *info;

  // The quick hash needs the whole file in the buffer at once; a longer read falls back to
  // SHA-256. The choice depends on the size, so files of one size get comparable digests within a
  // stage.
  quick = quick && !sampled && length <= maxBuffer;
  auto* ctx = static_cast<EVP_MD_CTX*>(buf.digestState());
  if (!quick && (ctx == nullptr || EVP_DigestInit_ex(ctx, sha256(), nullptr) != 1)) {
    return fail("the content hash is not available");
  }
  struct block {
    uint64_t offset, length;
  };
  block blocks[3];
  size_t nblocks;
  uint64_t expected;
  if (sampled) {
    blocks[0] = {0, duplicateSampleBytes};
    // The subtraction is unsigned and needs a file no smaller than a sample, so it rests on the
    // limit hashCandidates applies. With samples of 10 bytes, a file of 100 would be read at 0, 45
    // and 90.
    blocks[1] = {(n.Size - duplicateSampleBytes) / 2, duplicateSampleBytes};
    blocks[2] = {n.Size - duplicateSampleBytes, duplicateSampleBytes};
    nblocks = 3;
    expected = 3 * duplicateSampleBytes;
  } else {
    blocks[0] = {0, length};
    nblocks = 1;
    expected = length;
  }
  const std::span<char> mem = buf.at(size_t(std::min<uint64_t>(length, maxBuffer)));
  uint64_t count = 0;
  std::optional<Error> readErr;
  bool stopped = false, eof = false;
  for (size_t b = 0; b < nblocks && !stopped && !eof && !readErr; ++b) {
    uint64_t pos = blocks[b].offset, rest = blocks[b].length;
    while (rest > 0) {
      if (cancel.cancelled()) {
        stopped = true;
        break;
      }
      // The quick hash runs once over the whole file, which fits the buffer.
      char* into = quick ? mem.data() + count : mem.data();
      // A read may return less than asked, so position and remainder move by what arrived. The
      // quick hash appends at count; otherwise the buffer is overwritten, its last piece having
      // been digested already.
      auto got = fs.readAt(*fd, pos, into, size_t(std::min<uint64_t>(rest, quick ? mem.size() - count : mem.size())));
      if (!got) {
        readErr = std::move(got.error());
        break;
      }
      if (*got == 0) {
        eof = true;
        break;
      }
      if (!quick) EVP_DigestUpdate(ctx, mem.data(), *got);
      count += *got;
      pos += *got;
      rest -= *got;
      // Only full SHA-256 reads count here. A file settled by its first digest has its size added
      // by verifyDuplicateBatch, so its bytes are not counted twice.
      if (!sampled && !quick && progress != nullptr) progress->Bytes.fetch_add(*got, std::memory_order_relaxed);
    }
  }
  out.bytes = count;
  if (stopped || cancel.cancelled()) {
    out.err = cancel.err();
    return out;
  }
  if (readErr) return fail(readErr->message());
  auto unchanged = [&](const base::Result<FileInfo>& st) {
    return st && sameFile(*st, *info) && st->regular && sameState(*st, *info);
  };
  // The same file unchanged at its path after the read also was unchanged
  // at its handle, which then needs no look; any doubt takes both, in order.
  std::optional<base::Result<FileInfo>> again;
  if (count == expected) again = pathState();
  if (!again || !unchanged(*again)) {
    // The handle is asked first to tell a file changed while being read from one whose path now
    // names another: the former gives msgChangedDuring, the latter msgReplaced.
    auto after = fs.statOpen(*fd);
    if (!after) return fail(after.error().message());
    if (!sameState(*after, *info) || count != expected) return fail(msgChangedDuring);
    // again holds a value here, because a short count has already returned above.
    if (!*again) return fail(again->error().message());
    return fail(msgReplaced);
  }

  if (quick) {
    // The canonical form fixes the byte order. These 16 bytes fill only the front of the digest
    // and are compared within the first stage, not with second-stage digests.
    XXH128_canonical_t c;
    XXH128_canonicalFromHash(&c, XXH3_128bits(mem.data(), size_t(count)));
    static_assert(sizeof c.digest <= sizeof out.digest);
    std::memcpy(out.digest.data(), c.digest, sizeof c.digest);
  } else {
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx, out.digest.data(), &len) != 1 || len != out.digest.size()) {
      return fail("the content hash is not available");
    }
  }
  out.ok = true;
  if (auto ident = readDuplicateIdentity(*info)) {
    out.identity = *ident;
    out.hasIdentity = true;
  }
  return out;
}

std::vector<hashOutcome> hashCandidates(const Snapshot& s, const base::Cancel& cancel, std::span<const ID> ids,
                                        bool sampled, DuplicateProgress* progress, readerPool& readers) {
  std::vector<hashOutcome> outcomes;
  if (ids.empty()) return outcomes;
  outcomes.resize(ids.size());
  std::vector<uint32_t> order;
  if (!sampled) {
    order.resize(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) order[i] = uint32_t(i);
    // The largest files go first, so a long read is less likely to run alone at the end. Sizes 10,
    // 500 and 40 give the order 1, 2, 0. First-stage reads are short and keep the given order.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return s.Nodes[ids[a]].Size > s.Nodes[ids[b]].Size; });
  }
  const ContentReader& fs = readers.fs();
  std::atomic<size_t> next{0};
  readers.run([&](duplicateReader& r) {
    // Each index is claimed once and each outcome written by one reader, so the counter can be
    // relaxed; the pool's mutex makes the outcomes visible to the caller.
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < ids.size();) {
      const size_t i = order.empty() ? k : order[k];
      // Outcomes nobody claimed stay empty. process looks at cancel before the first one, so they
      // are not counted as skipped.
      if (cancel.cancelled()) {
        outcomes[i].err = cancel.err();
        return;
      }
      const uint64_t size = s.Nodes[ids[i]].Size;
      const bool sample = sampled && size > duplicateSampleAbove;
      const uint64_t length = sample ? duplicateSampleBytes : size;
      outcomes[i] = readDuplicateCandidate(s, fs, cancel, ids[i], length, r.buf, progress, sample, r.folders,
                                           sampled && !sample);
    }
  });
  return outcomes;
}

// batch must hold every candidate of each size in it, as findDuplicatesWith arranges; copies split
// over two batches would not be matched.
Status verifyDuplicateBatch(const Snapshot& s, const base::Cancel& cancel, std::span<const ID> batch,
                            DuplicateProgress* progress, DuplicateResult& result, readerPool& readers) {
  // Flat lists sorted once, rather than maps of lists: the batch's own work
  // runs on one thread while the readers wait.
  struct sampled {
    duplicateDigest key;
    ID id;
  };
  struct acceptedFile {
    duplicateDigest key;
    ID id;
    FileInfo info;
  };
  std::vector<sampled> samples;
  std::vector<acceptedFile> accepted;
  accepted.reserve(batch.size());
  identitySet identities(batch.size());
  std::unordered_map<duplicateDigest, std::vector<FileInfo>, digestHash> withoutIdentity;
  const Node* nodes = s.Nodes.data();

  auto settle = [&] {
    ++result.Checked;
    if (progress != nullptr) progress->Files.fetch_add(1, std::memory_order_relaxed);
  };
  // Two names of one file share their content without being two copies, so only the first accepted
  // joins a group. IDs arrive ascending, so that is the lowest ID. The others still count as
  // checked.
  auto accept = [&](ID id, const hashOutcome& o) {
    const duplicateDigest key{nodes[id].Size, o.digest};
    bool seen = false;
    if (o.hasIdentity) {
      seen = identities.contains(o.identity);
      if (!seen && !withoutIdentity.empty()) {
        auto it = withoutIdentity.find(key);
        if (it != withoutIdentity.end()) {
          seen = std::any_of(it->second.begin(), it->second.end(),
                             [&](const FileInfo& f) { return sameFile(f, o.info); });
        }
      }
    } else {
      seen = std::any_of(accepted.begin(), accepted.end(),
                         [&](const acceptedFile& f) { return f.key == key && sameFile(f.info, o.info); });
    }
    if (!seen) {
      accepted.push_back(acceptedFile{key, id, o.info});
      if (o.hasIdentity) {
        identities.insert(o.identity);
      } else {
        withoutIdentity[key].push_back(o.info);
      }
    }
    settle();
  };
  auto process = [&](std::span<const ID> ids, std::vector<hashOutcome>& outcomes, bool sampledRead,
                     auto&& onSuccess) -> Status {
    for (size_t i = 0; i < outcomes.size(); ++i) {
      if ((i & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      hashOutcome& o = outcomes[i];
      // A cancelled read ends the batch, while issues and counts gathered so far stay in result.
      if (o.err) return std::unexpected(*o.err);
      if (o.issue && result.Issues.size() < maxIssues) result.Issues.push_back(std::move(*o.issue));
      if (o.ok) {
        onSuccess(i);
        continue;
      }
      ++result.Skipped;
      const uint64_t size = nodes[ids[i]].Size;
      // The first stage adds nothing while it reads.
      const uint64_t counted = sampledRead ? 0 : o.bytes;
      // Adds what the file still owes to TotalBytes: if 30 of 100 bytes were counted before the
      // failure, 70 are added, so Bytes can still reach the total. The minimum keeps the
      // subtraction from wrapping.
      if (progress != nullptr) progress->Bytes.fetch_add(size - std::min(counted, size), std::memory_order_relaxed);
    }
    return {};
  };
  auto keyLess = [](const duplicateDigest& a, const duplicateDigest& b) {
    if (a.size != b.size) return a.size < b.size;
    return a.digest < b.digest;
  };

  // Files up to 64 KiB come whole under the quick hash; only those whose
  // quick digests meet are read again under SHA-256, like sampled ones.
  std::vector<hashOutcome> first = hashCandidates(s, cancel, batch, true, progress, readers);
  Status st = process(batch, first, true, [&](size_t i) {
    const ID id = batch[i];
    samples.push_back(sampled{duplicateDigest{nodes[id].Size, first[i].digest}, id});
  });
  if (!st) return st;
  first = {};

  // Batches come by size and ID, so only the files of one size still need
  // ordering by digest: short runs, sorted while the readers wait.
  auto bySize = [](const sampled& a, const sampled& b) {
    return a.key.size != b.key.size ? a.key.size < b.key.size : a.id < b.id;
  };
  if (!std::is_sorted(samples.begin(), samples.end(), bySize)) std::sort(samples.begin(), samples.end(), bySize);
  for (size_t i = 0; i < samples.size();) {
    size_t j = i + 1;
    while (j < samples.size() && samples[j].key.size == samples[i].key.size) ++j;
    if (j - i > 1) {
      std::sort(samples.begin() + ptrdiff_t(i), samples.begin() + ptrdiff_t(j), [](const sampled& a, const sampled& b) {
        return a.key.digest != b.key.digest ? a.key.digest < b.key.digest : a.id < b.id;
      });
    }
    i = j;
  }
  std::vector<ID> second;
  for (size_t i = 0; i < samples.size();) {
    if (cancel.cancelled()) return std::unexpected(cancel.err());
    size_t j = i + 1;
    while (j < samples.size() && samples[j].key == samples[i].key) ++j;
    if (j - i == 1) {
      // Nothing else shares this digest, so the content is unique.
      settle();
      if (progress != nullptr) progress->Bytes.fetch_add(samples[i].key.size, std::memory_order_relaxed);
    } else {
      // A shared first digest proves nothing yet; it only sends the files on to SHA-256.
      for (size_t k = i; k < j; ++k) second.push_back(samples[k].id);
    }
    i = j;
  }
  std::sort(second.begin(), second.end());
  std::vector<hashOutcome> full = hashCandidates(s, cancel, second, false, progress, readers);
  st = process(second, full, false, [&](size_t i) { accept(second[i], full[i]); });
  if (!st) return st;

  // Puts equal content side by side with IDs ascending, which DuplicateGroup promises.
  std::sort(accepted.begin(), accepted.end(), [&](const acceptedFile& a, const acceptedFile& b) {
    if (a.key != b.key) return keyLess(a.key, b.key);
    return a.id < b.id;
  });
  for (size_t i = 0; i < accepted.size();) {
    size_t j = i + 1;
    while (j < accepted.size() && accepted[j].key == accepted[i].key) ++j;
    if (j - i >= 2) {
      DuplicateGroup g;
      g.Size = accepted[i].key.size;
      g.IDs.reserve(j - i);
      for (size_t k = i; k < j; ++k) g.IDs.push_back(accepted[k].id);
      result.Groups.push_back(std::move(g));
    }
    i = j;
  }
  return cancel.check();
}

Status findDuplicatesWith(const Snapshot& s, const ContentReader& fs, const base::Cancel& cancel, ID scope,
                          uint64_t minSize, DuplicateProgress* progress, DuplicateResult& out) {
  // Results go straight into out, so what earlier batches found survives a later error.
  out = DuplicateResult{};
  if (progress != nullptr) {
    progress->Files.store(0);
    progress->Bytes.store(0);
    progress->TotalBytes.store(0);
  }
  auto cands = duplicateCandidates(s, cancel, scope, minSize);
  if (!cands) return std::unexpected(std::move(cands.error()));
  std::vector<ID>& ids = *cands;
  const Node* nodes = s.Nodes.data();

  // Only sizes that two candidates share can hold duplicates.
  size_t kept = 0;
  uint64_t total = 0;
  for (size_t i = 0; i < ids.size();) {
    if (cancel.cancelled()) return std::unexpected(cancel.err());
    const uint64_t size = nodes[ids[i]].Size;
    size_t j = i + 1;
    for (; j < ids.size() && nodes[ids[j]].Size == size; ++j) {
      if ((j & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
    }
    if (j - i >= 2) {
      // Compacts in place; kept never passes k, so no unread ID is overwritten. Sizes 5, 7, 7 and
      // 9 leave two files and a total of 14.
      for (size_t k = i; k < j; ++k) ids[kept++] = ids[k];
      total += size * (j - i);
    }
    i = j;
  }
  ids.resize(kept);
  if (progress != nullptr) progress->TotalBytes.store(total);

  if (!ids.empty()) {
    readerPool readers(s, fs, std::min({size_t(base::processors()), duplicateMaxReaders, ids.size()}));
    for (size_t f = 0; f < ids.size();) {
      if (cancel.cancelled()) return std::unexpected(cancel.err());
      size_t end = std::min(ids.size(), f + duplicateBatch);
      // A batch grows past its limit until the size changes. With a limit of 4 and sizes 1, 1, 2,
      // 2, 2, 3, 3, the first batch takes five files.
      for (; end < ids.size() && nodes[ids[end]].Size == nodes[ids[end - 1]].Size; ++end) {
        if ((end & 4095) == 0 && cancel.cancelled()) return std::unexpected(cancel.err());
      }
      Status st =
          verifyDuplicateBatch(s, cancel, std::span<const ID>(ids).subspan(f, end - f), progress, out, readers);
      if (!st) return st;
      f = end;
    }
  }
  sortDuplicateGroups(out.Groups);
  return cancel.check();
}

Status FindDuplicatesOver(const Snapshot& s, const base::Cancel& cancel, ID scope, uint64_t minSize,
                          DuplicateProgress* progress, DuplicateResult& out) {
  return findDuplicatesWith(s, systemContentReader(), cancel, scope, minSize, progress, out);
}

Status recheckDuplicatesWith(const Snapshot& s, const ContentReader& fs, const base::Cancel& cancel, ID keep,
                             std::span<const ID> remove, DuplicateProgress* progress) {
  readerBuffer buf;
  (void)buf.at(maxBuffer);
  // Turns each way of failing into an error, as one file that cannot be confirmed has to stop the
  // whole check. Reads use the full path, without folder handles.
  auto hashCandidate = [&](ID id) -> Result<hashOutcome> {
    if (id >= s.Nodes.size()) return base::failf("no entry {} in this scan", id);
    if (s.Nodes[id].IsDir()) return base::failf("{} is a folder", s.Path(id));
    hashOutcome o = readDuplicateCandidate(s, fs, cancel, id, s.Nodes[id].Size, buf, progress, false);
    if (o.err) return std::unexpected(*o.err);
    if (o.ok) return o;
    if (o.issue) return base::failf("{}: {}", s.Path(id), o.issue->Message);
    return base::failf("{}: could not be read", s.Path(id));
  };
  auto kept = hashCandidate(keep);
  if (!kept) return std::unexpected(Error::wrap("the copy to keep cannot be confirmed", std::move(kept.error())));
  // Copies are read one at a time and the first that fails ends the check. An empty remove still
  // confirms keep.
  for (ID r : remove) {
    // Tested here as well as in hashCandidate, because Nodes[r] is indexed before that call.
    if (r >= s.Nodes.size()) return base::failf("no entry {} in this scan", r);
    if (r == keep) return base::failf("{} is both kept and deleted", s.Path(r));
    if (s.Nodes[r].Size != s.Nodes[keep].Size) {
      return base::failf("{} is not the same size as {}", s.Path(r), s.Path(keep));
    }
    auto copy = hashCandidate(r);
    if (!copy) return std::unexpected(std::move(copy.error()));
    // Deleting another name of the kept file would delete what is kept.
    if (sameFile(copy->info, kept->info)) return base::failf("{} is the same file as {}", s.Path(r), s.Path(keep));
    if (copy->digest != kept->digest) {
      return base::failf("{} no longer has the same contents as {}", s.Path(r), s.Path(keep));
    }
  }
  return {};
}

Status RecheckDuplicates(const Snapshot& s, const base::Cancel& cancel, ID keep, std::span<const ID> remove,
                         DuplicateProgress* progress) {
  return recheckDuplicatesWith(s, systemContentReader(), cancel, keep, remove, progress);
}

}  // namespace ostrel::index
