#pragma once
// The stages of content verification, open to tests, which run them over a
// reader of their own.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

#include "index/duplicates/duplicates.h"
#include "index/duplicates/os.h"

namespace ostrel::index {

inline constexpr uint64_t duplicateSampleAbove = 65536;
inline constexpr uint64_t duplicateSampleBytes = 4096;
inline constexpr size_t duplicateBatch = 4096;
inline constexpr size_t duplicateMaxReaders = 8;

using sha256Digest = std::array<unsigned char, 32>;

// A file's identity on its volume: device and inode.
struct duplicateIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const duplicateIdentity&) const = default;
};

struct duplicateDigest {
  uint64_t size = 0;
  sha256Digest digest{};
  bool operator==(const duplicateDigest&) const = default;
};

struct hashOutcome {
  sha256Digest digest{};
  FileInfo info;
  bool ok = false;
  std::optional<Issue> issue;
  std::optional<Error> err;  // only ever the handle's error
  uint64_t bytes = 0;        // read and hashed before the outcome was decided
  duplicateIdentity identity;
  bool hasIdentity = false;
};

// One reader's buffer and digest state, reused across files and batches.
class readerBuffer {
 public:
  readerBuffer();
  ~readerBuffer();
  readerBuffer(const readerBuffer&) = delete;
  readerBuffer& operator=(const readerBuffer&) = delete;
  readerBuffer(readerBuffer&&) noexcept;
  readerBuffer& operator=(readerBuffer&&) noexcept;

  // The buffer at n bytes, grown (to at least 4 KiB) when it holds less.
  std::span<char> at(size_t n);
  size_t capacity() const noexcept { return cap_; }
  void* digestState() const noexcept { return ctx_; }

 private:
  std::unique_ptr<char[]> data_;
  size_t cap_ = 0;
  void* ctx_ = nullptr;
};

// The folders one reader holds open, each opened on first use. Files are
// looked up by name inside them; the last check of every file still goes by
// name in the same folder. Not shared: a reader with a descriptor table of
// its own cannot use another's descriptors.
class folderHandles {
 public:
  folderHandles(const Snapshot& s, const ContentReader& fs, size_t limit);
  ~folderHandles();
  folderHandles(const folderHandles&) = delete;
  folderHandles& operator=(const folderHandles&) = delete;
  // The open folder of id's parent; -1 when there is none to be had.
  int folderOf(ID id);

 private:
  const Snapshot& s_;
  const ContentReader& fs_;
  std::unordered_map<ID, int> open_;
  size_t limit_;
  size_t held_ = 0;
};

// What one reader works with: its buffer and digest state, and its folders
// (null where files go by full path).
struct duplicateReader {
  readerBuffer& buf;
  folderHandles* folders;
};

// The readers of one search: threads that live as long as the pool, each
// with its own descriptor table where the system allows one, so that opens
// and closes on different readers never wait on one another.
class readerPool {
 public:
  readerPool(const Snapshot& s, const ContentReader& fs, size_t readers);
  ~readerPool();
  readerPool(const readerPool&) = delete;
  readerPool& operator=(const readerPool&) = delete;
  const ContentReader& fs() const noexcept { return fs_; }
  // Runs job once on every reader, and returns when all have returned.
  void run(const std::function<void(duplicateReader&)>& job);

 private:
  void serve(size_t w, std::stop_token stop);

  const Snapshot& s_;
  const ContentReader& fs_;
  std::vector<readerBuffer> buffers_;
  std::mutex mu_;
  std::condition_variable_any wake_, done_;
  const std::function<void(duplicateReader&)>* job_ = nullptr;
  uint64_t round_ = 0;
  size_t busy_ = 0;
  // Without threads the calling thread reads, with folders of its own.
  std::optional<folderHandles> own_;
  std::vector<std::jthread> threads_;
};

std::optional<duplicateIdentity> readDuplicateIdentity(const FileInfo& open) noexcept;

// quick hashes the whole file (of at most the buffer's 64 KiB) with XXH3-128
// instead of SHA-256 and leaves progress alone: the pre-pass of small files,
// whose equal digests are then read again under SHA-256.
hashOutcome readDuplicateCandidate(const Snapshot& s, const ContentReader& fs, const base::Cancel& cancel, ID id,
                                   uint64_t length, readerBuffer& buf, DuplicateProgress* progress, bool sampled,
                                   folderHandles* folders = nullptr, bool quick = false);

// The outcomes in the order of ids. Full reads go largest first, so that
// the longest ones do not come last.
std::vector<hashOutcome> hashCandidates(const Snapshot& s, const base::Cancel& cancel, std::span<const ID> ids,
                                        bool sampled, DuplicateProgress* progress, readerPool& readers);

Status verifyDuplicateBatch(const Snapshot& s, const base::Cancel& cancel, std::span<const ID> batch,
                            DuplicateProgress* progress, DuplicateResult& result, readerPool& readers);

Status findDuplicatesWith(const Snapshot& s, const ContentReader& fs, const base::Cancel& cancel, ID scope,
                          uint64_t minSize, DuplicateProgress* progress, DuplicateResult& out);

Status recheckDuplicatesWith(const Snapshot& s, const ContentReader& fs, const base::Cancel& cancel, ID keep,
                             std::span<const ID> remove, DuplicateProgress* progress);

}  // namespace ostrel::index
