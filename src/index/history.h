#pragma once
// The scan history: a small JSON summary of every completed scan and,
// optionally, the full scan beside it, in one directory. Nothing is held in
// memory between calls; every listing reads the directory again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "index/snapshot.h"

namespace ostrel::index {

// A folder of a summary. Path is relative to the root: a top-level folder's
// name, or that name, the root's separator and one of its subfolders' names.
struct FolderSize {
  std::string Path;
  uint64_t Size = 0;
  uint64_t Allocated = 0;
};

// One folder in two summaries.
struct FolderGrowth {
  std::string Path;
  uint64_t Before = 0;
  uint64_t After = 0;

  int64_t Delta() const noexcept { return int64_t(After - Before); }
};

struct ScanSummary {
  std::string Root;
  std::chrono::system_clock::time_point Started{};
  std::string Engine;
  uint64_t Size = 0;
  uint64_t Allocated = 0;
  uint32_t Files = 0;
  uint32_t Dirs = 0;
  bool Partial = false;
  std::vector<FolderSize> Top;
  // Filled in from the directory listing, never stored in the record.
  std::string Scan;  // the full scan kept beside the record, or empty
  std::string File;  // the record file
};

// Saves the full scan to the path it is given.
using SaveScan = std::function<Status(const std::string& path)>;

// The history directory: "history" in the configuration directory.
Result<std::string> historyDir();

// The root's totals and its largest folders: every top-level folder (at most
// 2,000) and the `limit` largest of their subfolders of at least a
// thousandth of the root's size.
ScanSummary SummarizeHistory(const Snapshot& s, size_t limit);

// Writes the record (and the full scan, when asked and save is given), then
// prunes the root's history. Returns the summary as far as it was built.
std::pair<ScanSummary, Status> RecordHistory(const Snapshot& s, const std::string& dir, bool fullScan, int keepScans,
                                             int keepRecords, const SaveScan& save);

// The records of root ("" for every root), newest first. Unreadable,
// oversized, undecodable and rootless files are skipped.
Result<std::vector<ScanSummary>> ListHistory(const std::string& dir, std::string_view root);

// Keeps the newest keepScans full scans and the newest keepRecords records
// of root, each limit apart: a full scan within keepScans stays on disk when
// its record goes, and is then no longer listed.
Status PruneHistory(const std::string& dir, std::string_view root, int keepScans, int keepRecords);

// Deletes a listed record and its full scan.
Status DeleteHistory(const ScanSummary& s);

// Every folder of either summary with its value in both, largest growth first.
std::vector<FolderGrowth> CompareSummaries(bool allocated, const ScanSummary& previous, const ScanSummary& current);

// --- Inside the history ---

inline constexpr int historySubfolders = 300;
inline constexpr size_t historyTopFolders = 2000;
inline constexpr uint64_t maxHistoryRecordBytes = 4 << 20;

// "scan-YYYYMMDD-HHMMSS" (UTC) plus the root tag.
std::string historyStem(std::string_view root, std::chrono::system_clock::time_point started);
// "-%08x" of the CRC-32 of the root's key.
std::string rootTag(std::string_view root);
// The root's identity: cleaned, one trailing separator removed, and
// lower-cased under Windows path style only.
std::string rootKey(std::string_view root);
bool sameRoot(std::string_view a, std::string_view b);
bool fileExists(const std::string& path);

Result<std::string> encodeSummary(const ScanSummary& s);
Result<ScanSummary> decodeSummary(std::string_view json);

}  // namespace ostrel::index
