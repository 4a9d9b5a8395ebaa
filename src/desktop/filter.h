#pragma once
// The analysis filter that narrows every view at once, and the NTFS metadata
// entries that a master-file-table read brings into a scan.

#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "index/filter.h"
#include "index/snapshot.h"
#include "scan/exclusions.h"

namespace ostrel::desktop {

struct analysisFilter {
  std::string Include;  // filter-language query of the files to show
  std::string Exclude;  // exclusion patterns, separated by ";" or line breaks
  bool Isolate = false;
  index::FilterStats stats;

  // Include or Exclude says something; Isolate alone does not.
  bool active() const;
  // The filtered copy of s; s is not changed.
  base::Result<index::FilteredCopy> apply(const index::Snapshot& s, const base::Cancel& cancel) const;
};

// The text split at ";", CR and LF, each part trimmed, empty ones dropped.
std::vector<std::string> splitPatterns(std::string_view text);

// One bit per ID (word ID / 64, bit ID % 64): the files whose names the
// exclusions match.
base::Result<std::vector<uint64_t>> excludedFiles(const base::Cancel& cancel, const index::Snapshot& s,
                                                  const scan::Exclusions& ex);

// The root's children that are NTFS metadata; none for a directory walk.
std::vector<index::ID> metadataEntries(const index::Snapshot& s);
// metadataEntries, detached in place when hide is set. Only for a snapshot
// that no one else holds yet.
std::vector<index::ID> hideMetadata(index::Snapshot& s, bool hide);

}  // namespace ostrel::desktop
