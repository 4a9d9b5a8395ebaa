#pragma once
// What an item on disk is now, for the last check before it is changed.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace ostrel::platform {

struct EntryKind {
  bool dir = false;
  bool link = false;
  bool mountPoint = false;  // a folder that is the root of a mounted file system
  // A folder between the scan root and the item is a link or the root of
  // another mount now; the rest is unset.
  bool linkOnTheWay = false;
  uint64_t size = 0;  // of a file: its length in bytes
};

// The item itself: a symbolic link is reported as a link, never followed. The
// root and the path are taken as DeleteItems takes them.
base::Result<EntryKind> EntryKindOf(const std::string& root, const std::string& path);
// The path names a folder, through links as a person means it.
bool IsFolder(const std::string& path);
// The item's modification time in Unix seconds, through links; none when it cannot be read.
std::optional<int64_t> ModifiedSeconds(const std::string& path);

}  // namespace ostrel::platform
