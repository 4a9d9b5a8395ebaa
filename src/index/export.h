#pragma once
// CSV and JSON exports of a scan, a scope or chosen rows. The exports write
// to whatever output the caller hands them; files are the caller's business.
// A failed export leaves partial output that the caller must discard.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "index/snapshot.h"

namespace ostrel::index {

// Takes all of bytes or says why not.
using Output = std::function<Status(std::string_view bytes)>;

// One row of a view; only ID is exported.
struct Row {
  index::ID ID;
  uint32_t Depth;
};

// CSV of scope's whole subtree (or of one file) in pre-order.
Status ExportScope(const Snapshot& s, const base::Cancel& cancel, const Output& out, ID scope);
// CSV of the rows in their order.
Status ExportRows(const Snapshot& s, const base::Cancel& cancel, const Output& out, std::span<const Row> rows);
// One JSON document: the scan object, then every entry of scope's subtree in pre-order.
Status ExportJSON(const Snapshot& s, const base::Cancel& cancel, const Output& out, ID scope);
// CSV of the whole scan.
Status Export(const Snapshot& s, const base::Cancel& cancel, const Output& out);

const Error& ErrInvalidExportRecord();
const Error& ErrInvalidExportScope();

// --- Building blocks of the exports ---

inline constexpr std::string_view csvHeader = "Path,Type,Size,Allocated,Files,Folders,Modified,Shared,Incomplete\n";
inline constexpr size_t exportFlushBytes = 1 << 20;
inline constexpr size_t exportBufferBytes = exportFlushBytes + 4096;

// Pending output. The first failed write sticks: nothing is written after it
// and every later flush reports it.
class exportBuffer {
 public:
  explicit exportBuffer(const Output& w);

  std::string buf;

  Status flush();
  // After each line: flushes once a full buffer's worth is pending.
  Status done() { return buf.size() >= exportFlushBytes ? flush() : Status{}; }

 private:
  const Output* w_;
  std::optional<Error> err_;
};

bool csvNeedsQuotes(std::string_view text) noexcept;
// Invalid UTF-8 is written as U+FFFD, as in every text output.
void appendCSVField(std::string& dst, std::string_view text);
void appendCSVRecord(std::string& dst, std::string_view path, const Node& n);
// YYYY-MM-DDTHH:MM:SSZ.
void appendRFC3339UTC(std::string& dst, int64_t seconds);
// One node object and its line feed; texts as the shared JSON encoder writes them.
void appendJSONRecord(std::string& dst, std::string_view path, std::string_view name, const Node& n);

}  // namespace ostrel::index
