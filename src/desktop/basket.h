#pragma once
// The cleanup basket: entries collected by path from anywhere in a scan, and
// their verdicts against the current scan and the disk before one reviewed
// clean-up. Paths, not IDs, identify them, so they outlive rescans.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

struct basketItem {
  std::string path;
  bool dir = false;
  uint64_t size = 0, allocated = 0;
  uint32_t files = 0;
  index::ID id = index::NoID;  // in the base when it was added
};

// The identity of a path in its style: Windows paths ignore letter case.
std::string basketKey(std::string_view path);

enum basketStatus : uint8_t {
  basketReady = 0,
  basketIncluded = 1,
  basketProtected = 2,
  basketMissing = 3,
  basketChanged = 4,
  basketNotInScan = 5,
};

struct basketRow {
  basketItem item;
  index::ID id = index::NoID;  // in the base the row was checked against
  basketStatus status = basketNotInScan;
  std::string note, risky;
};

// "Ready", "Included in …" and the others, as the table shows them.
std::string statusText(const basketRow& r);

// What the UI thread knows of an item before the disk is asked.
struct basketFound {
  index::ID id = index::NoID;
  bool ok = false;
  std::string reason, risky;
  int64_t modified = 0;  // the folder's time in the scan
};

// The disk's answer for a path, links not followed.
struct basketDisk {
  bool dir = false;
  bool other = false;  // a link or another mount: not what a scan lists
  uint64_t size = 0;
  std::optional<int64_t> modified;  // folders only
};
using basketStat = std::function<base::Result<basketDisk>(const std::string& path)>;

std::vector<basketRow> evaluateBasket(std::span<const basketItem> items,
                                      const std::function<basketFound(size_t)>& found, const basketStat& stat);

struct basketSums {
  uint64_t ready = 0, files = 0, size = 0, allocated = 0, leftAlone = 0;
  bool caution = false;
};
basketSums sumBasket(std::span<const basketRow> rows);

struct basketModel {
  std::vector<basketItem> items;
  std::set<std::string> keys;
  bool open = false;
  std::vector<basketRow> rows;
  bool busy = false;
  uint64_t gen = 0;
  int64_t cursor = -1;
  std::string result;
  // The base the rows were checked against; their IDs are its own.
  std::shared_ptr<const index::Snapshot> checked;

  bool add(basketItem item);
  // How many items left.
  size_t remove(std::span<const std::string> paths);
  bool has(std::string_view path) const { return keys.contains(basketKey(path)); }
  void clear();
};

}  // namespace ostrel::desktop
