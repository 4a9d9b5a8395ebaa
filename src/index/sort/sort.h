#pragma once
// Sort orders of entry lists and the sorts that produce them. Every path here,
// serial or parallel, gives the one order of Snapshot::Compare: the column's
// key, smaller first (negated with Desc), equal keys by ascending ID in both
// directions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "index/snapshot.h"
#include "index/sort/fold.h"

namespace ostrel::index {

inline constexpr std::string_view ColumnName = "Name";
inline constexpr std::string_view ColumnSize = "Size";
inline constexpr std::string_view ColumnAllocated = "Allocated";
inline constexpr std::string_view ColumnFiles = "Files";
inline constexpr std::string_view ColumnFolders = "Folders";
inline constexpr std::string_view ColumnModified = "Modified";
inline constexpr std::string_view ColumnShare = "% of Parent";

// Column names match exactly; any other name, "" included, sorts by the size
// metric (Allocated when the flag is set, else Size). "Size" ignores the flag.
struct Sort {
  std::string Column;
  bool Desc = false;
  bool Allocated = false;
};

// Lists shorter than this are sorted serially and without cancellation checks.
inline constexpr size_t sortParallelMin = 4096;
// One radix worker per this many entries.
inline constexpr size_t sortEntriesPerWorker = 65536;
// Scratch lists above this capacity are not kept by the pools.
inline constexpr size_t sortPoolMaxEntries = 0x400000;

// Radix workers for a list of n entries: n / 65,536, at least 1, at most the
// usable processors.
int sortWorkers(size_t n);

// Runs fn(worker, lo, hi) for workers 0..workers-1 over equal ranges of [0, n):
// worker 0 on the calling thread, the others in parallel; returns when all have
// finished. workers must be at least 1; ranges are empty when workers > n.
void runSortWorkers(size_t n, int workers, const std::function<void(int, size_t, size_t)>& fn);

// Parallel radix sort by key, equal keys by ascending ID. The key function is
// called from several workers at once and must only read.
Status sortNumeric(const base::Cancel& cancel, std::span<ID> ids, const SortKeyFunc& key);
// Sorts words (key part << idBits | ID) whose differing bits are in varying,
// then writes the IDs back into ids (only at the end). packed is clobbered.
Status sortPackedNumeric(const base::Cancel& cancel, std::span<ID> ids, std::span<uint64_t> packed, int idBits,
                         uint64_t varying);
// Serial sort by key (negated with desc), equal keys by ascending ID.
void sortIDsByKey(std::span<ID> ids, bool desc, const SortKeyFunc& key);

// One entry of the keyed sorts. more: the keyed name sort's note that the
// name goes on past the 8 bytes of its key.
struct keyedID {
  uint64_t key;
  ID id;
  bool more;
};
// One entry's 128-bit key of SortByKeys: hi is the primary key.
struct wordKey {
  uint64_t hi;
  uint64_t lo;
};

// Scratch lists. Every pool hands out a list of exactly n entries; 32-bit
// lists are always all 0, the other kinds hold unspecified values. Lists of
// more than sortPoolMaxEntries capacity are dropped when given back.
using Uint32List = std::vector<uint32_t>;
using Uint64List = std::vector<uint64_t, UninitAllocator<uint64_t>>;
using IDList = std::vector<ID, UninitAllocator<ID>>;
using WordKeyList = std::vector<wordKey, UninitAllocator<wordKey>>;
using KeyedIDList = std::vector<keyedID, UninitAllocator<keyedID>>;

Uint32List GetUint32s(size_t n);
void PutUint32s(Uint32List&& list);
Uint64List getUint64s(size_t n);
void putUint64s(Uint64List&& list);
IDList getIDs(size_t n);
void putIDs(IDList&& list);
WordKeyList getWordKeys(size_t n);
void putWordKeys(WordKeyList&& list);
// The keyed name sort's own pool keeps only lists of 16,384 entries or fewer.
KeyedIDList getKeyedIDs(size_t n);
void putKeyedIDs(KeyedIDList&& list);

}  // namespace ostrel::index
