#pragma once
// The rules between a click and a change on disk: what may never be changed,
// what deserves a warning, and whether a scanned entry still is what the scan
// saw. Snapshots of Windows paths keep the Windows rules; POSIX snapshots get
// the same protection for the system's own folders.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/prefs.h"
#include "index/snapshot.h"

namespace ostrel::desktop {

// The full path of an entry; "" when there is none (no snapshot, NoID, out of
// range, below an unresolved record, or a chain that runs past the bound).
std::string pathOf(const index::Snapshot* s, index::ID id);

// Names directly below a Windows drive root that are never changed (letter
// case ignored).
bool protectedDriveName(std::string_view name);
// Names directly below "/" that are never changed (byte-exact).
bool protectedSystemName(std::string_view name);

// The folders whose contents get a caution, in the order they are tested:
// for Windows paths the values of SystemRoot, ProgramFiles, ProgramFiles(x86)
// and ProgramData (unset or empty ones skipped); for POSIX paths a fixed list.
std::vector<std::string> cautionFolders(const index::Snapshot& s);

// Why the entry may not be changed on disk; "" when it may.
std::string blocked(const index::Snapshot& s, index::ID id);
// A warning for an entry inside a system or program folder; "" otherwise.
std::string caution(const index::Snapshot& s, index::ID id);
// The list is not empty and none of its entries is blocked.
bool mutableSelection(const index::Snapshot& s, std::span<const index::ID> ids);

// The remembered safety verdict of the selection on screen.
struct mutableMemo {
  bool valid = false;
  viewMode view = viewMode::tree;
  uint64_t version = 0;
  const index::Snapshot* snap = nullptr;
  std::string source;
  bool ok = false;
};

// The last look at the disk before a change: the entry's path when it is
// still there as the kind of entry the scan saw. On failure stale says why the
// results may be outdated (left alone when the entry simply has no path).
// The entry as the disk has it, read without following a link.
struct diskEntry {
  bool dir = false;
  bool link = false;
  bool mountPoint = false;  // a folder that is the root of another mount
  bool linkOnTheWay = false;  // a folder between the scan root and the entry is a link or another mount now
};
// Looks up `path` below the scan root `root` (the snapshot's Root).
using diskLookup = std::function<base::Result<diskEntry>(const std::string& root, const std::string& path)>;
base::Result<std::string> verify(const index::Snapshot& s, index::ID id, std::string& stale, const diskLookup& look);

}  // namespace ostrel::desktop
