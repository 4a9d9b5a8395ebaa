#pragma once
// The file list's query task: search the scope (or take the duplicate
// finder's members), sort, and cluster by duplicate group. Lists handed in
// and out are immutable and shared; the task sorts only lists it made.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "desktop/prefs.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

using idList = std::shared_ptr<const std::vector<index::ID>>;
using groupMap = std::shared_ptr<const std::unordered_map<index::ID, int32_t>>;

struct fileQueryInput {
  std::shared_ptr<const index::Snapshot> snap;
  std::string query;  // trimmed
  bool allocated = false;
  index::ID scope = 0;
  bool duplicates = false;
  groupMap dupGroups;  // ID to 1-based group number
  idList dupIDs;       // the finder's members, group after group
  sortOrder sort;
  // What is on screen now.
  idList ids;
  uint64_t total = 0;
  sortOrder shownSort;
  std::vector<uint32_t> shownGroups;
  bool shownOnDisk = true;
  // Decided on the UI thread.
  bool sameSet = false, sameMetric = false, finderOrder = false;
};

struct fileQueryOutcome {
  idList ids;
  uint64_t total = 0;
  bool onDisk = true;
  std::vector<uint32_t> groups;
  std::vector<index::ID> dupOrder;
  std::vector<uint32_t> dupLens;
};

// The error is the parser's, the index's or the cancellation's.
base::Result<fileQueryOutcome> runFileQuery(const fileQueryInput& in, const base::Cancel& cancel);

}  // namespace ostrel::desktop
