#pragma once
// The stages of content verification, open to tests, which run them over a
// reader of their own.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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

// The open folders of one search, shared by its readers. Files are looked up
// by name inside them; the last check of every file still goes by full path.
class folderHandles {
 public:
  folderHandles(const Snapshot& s, const ContentReader& fs);
  ~folderHandles();
  folderHandles(const folderHandles&) = delete;
  folderHandles& operator=(const folderHandles&) = delete;
  // The open folder of id's parent; -1 when there is none to be had.
  int folderOf(ID id);

 private:
  static constexpr size_t shards = 64;
  struct shard {
    std::mutex mu;
    std::unordered_map<ID, int> open;
  };
  const Snapshot& s_;
  const ContentReader& fs_;
  std::unique_ptr<shard[]> shards_;
  size_t limit_;
  std::atomic<size_t> held_{0};
};

std::optional<duplicateIdentity> readDuplicateIdentity(const FileInfo& open) noexcept;

// quick hashes the whole file (of at most the buffer's 64 KiB) with XXH3-128
// instead of SHA-256 and leaves progress alone: the pre-pass of small files,
// whose equal digests are then read again under SHA-256.
hashOutcome readDuplicateCandidate(const Snapshot& s, const ContentReader& fs, const base::Cancel& cancel, ID id,
                                   uint64_t length, readerBuffer& buf, DuplicateProgress* progress, bool sampled,
                                   folderHandles* folders = nullptr, bool quick = false);

std::vector<hashOutcome> hashCandidates(const Snapshot& s, const ContentReader& fs, const base::Cancel& cancel,
                                        std::span<const ID> ids, bool sampled, DuplicateProgress* progress,
                                        std::vector<readerBuffer>& buffers, folderHandles* folders = nullptr);

Status verifyDuplicateBatch(const Snapshot& s, const ContentReader& fs, const base::Cancel& cancel,
                            std::span<const ID> batch, DuplicateProgress* progress, DuplicateResult& result,
                            std::vector<readerBuffer>& buffers, folderHandles* folders = nullptr);

Status findDuplicatesWith(const Snapshot& s, const ContentReader& fs, const base::Cancel& cancel, ID scope,
                          uint64_t minSize, DuplicateProgress* progress, DuplicateResult& out);

Status recheckDuplicatesWith(const Snapshot& s, const ContentReader& fs, const base::Cancel& cancel, ID keep,
                             std::span<const ID> remove, DuplicateProgress* progress);

}  // namespace ostrel::index
