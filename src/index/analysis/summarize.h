#pragma once
// Per-type totals of every file below one folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "index/snapshot.h"

namespace ostrel::index {

inline constexpr std::string_view noExtension = "(no extension)";

struct FileType {
  std::string Extension;  // lower-cased with its dot, or "(no extension)"
  uint64_t Bytes = 0;
  uint64_t Allocated = 0;
  uint64_t Count = 0;

  bool operator==(const FileType&) const = default;
};

// The name from its last "." on, as spelled; empty when there is no ".".
inline std::string_view fastExt(std::string_view name) noexcept {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

// The row key of a raw extension: lower-cased, or "(no extension)" when empty.
std::string extensionKey(std::string_view rawExt);

// Totals by type of everything that is not a folder in scope's subtree (the
// scope itself when it is a file), reached through the child lists only, so
// detached entries never count. Sorted by Allocated (allocated) or Bytes,
// largest first, then by Extension.
Result<std::vector<FileType>> SummarizeScope(const Snapshot& s, const base::Cancel& cancel, ID scope,
                                             bool allocated);

}  // namespace ostrel::index
