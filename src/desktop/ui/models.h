#pragma once
// The state of the file list, the Extensions view and the duplicate finder
// that the scan lifecycle, navigation and selection work with. UI thread only;
// each runs its long jobs on tasks of its own under a generation number.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "desktop/selection.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

struct App;

// What the file list's last run found.
struct fileResult {
  const index::Snapshot* snap = nullptr;  // the snapshot it was computed for
  std::shared_ptr<const std::vector<index::ID>> ids;
  uint64_t total = 0;
  bool onDisk = true;
  bool allocated = false;
  std::optional<std::string> err;
};

struct fileModel {
  App* a = nullptr;
  index::ID scope = 0;
  bool pinned = false;
  fileResult result;
  viewSelection sel;
  int64_t cursor = -1;
  selectionCache selCache;
  uint64_t idsGen = 0;  // advances whenever the result rows change
  uint64_t gen = 0;     // the run's generation
  std::optional<base::CancelSource> cancel;
  const index::Snapshot* startedFor = nullptr;
  bool busy = false;
  bool dirty = true;

  void init(App& app);
  void reset();
  // Stops the running query and forgets what it was for.
  void cancelRun();
  // The list follows the location unless its scope is pinned.
  void follow(index::ID location);
  std::span<const index::ID> selectedIDs();
  index::ID cursorID() const;
};

struct extModel {
  uint64_t gen = 0;
  std::optional<base::CancelSource> cancel;
  const index::Snapshot* resultFor = nullptr;
  const index::Snapshot* startedFor = nullptr;
  bool busy = false;
  bool dirty = true;

  void reset();
  void cancelRun();
};

struct duplicateModel {
  uint64_t gen = 0;
  std::optional<base::CancelSource> cancel;
  bool busy = false;

  void reset();
};

}  // namespace ostrel::desktop
