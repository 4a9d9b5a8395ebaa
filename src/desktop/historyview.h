#pragma once
// What the scan-history panel holds between frames. The scroll positions of
// its two tables are kept by their widgets.

#include <cstdint>
#include <string>
#include <vector>

#include "index/history.h"

namespace ostrel::desktop {

struct historyState {
  bool open = false;
  std::string root;                      // whose history is listed
  std::vector<index::ScanSummary> list;  // newest first
  bool busy = false;                     // a listing runs
  std::string err;                       // of the last listing
  uint64_t gen = 0;                      // a listing of another generation is dropped
  int64_t cursor = 0;                    // the selected scan in list
  std::string scans, alert;              // the labels chosen in the two selects
  bool confirm = false;                  // "Delete All…" asks first
};

}  // namespace ostrel::desktop
