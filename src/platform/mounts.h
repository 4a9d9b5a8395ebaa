#pragma once
// The process's mount table (/proc/self/mountinfo) and what the package reads
// from it.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ostrel::platform {

struct MountLine {
  std::string id, parent;  // mount IDs as the table writes them
  std::string devno;       // major:minor
  std::string root;        // the folder of the file system that is mounted
  std::string point;
  std::string type;
  std::string source;
  std::string superOptions;
};

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescapeOctal(std::string_view s);

// One line of the table with its paths unescaped; none for a malformed line.
std::optional<MountLine> parseMountLine(std::string_view line);
std::vector<MountLine> parseMountTable(std::string_view text);
base::Result<std::vector<MountLine>> readMountTable();

// IDs of the mounts that path lookup no longer reaches: another mount, not
// one they are mounted inside, sits on their mount point or a folder above it.
std::set<std::string> hiddenMounts(std::span<const MountLine> table);

// Whether a mount of the folder `root` (unescaped) is a btrfs subvolume
// mounted by its own path, not a bind mount of a folder.
bool subvolumeMount(std::string_view type, std::string_view root, std::string_view superOptions);

}  // namespace ostrel::platform
