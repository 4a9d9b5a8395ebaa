#pragma once
// The machine's local drives: mounted local file systems with their usage.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::platform {

struct Drive {
  std::string Path;        // the mount point
  std::string Name;        // the file system's label; "Local disk" when it has none
  std::string FileSystem;  // the type the mount table gives, such as ext4
  uint64_t Total = 0;      // bytes
  uint64_t Free = 0;       // every free byte, not only those the caller may use
};

// The local file systems of /proc/self/mountinfo by mount point, "/" always
// among them; a mount whose sizes cannot be read is left out. Never fails.
std::vector<Drive> Drives();

// The same from a mountinfo text, with labels from the links in `labelDir`
// (as in /dev/disk/by-label).
std::vector<Drive> drivesFrom(std::string_view mountinfo, const std::string& labelDir);

// drivesFrom, with "/" sized by statvfs when the table has no line for it (a
// chroot or a container whose root is not a mount of its own).
std::vector<Drive> drivesWithRoot(std::string_view mountinfo, const std::string& labelDir);

}  // namespace ostrel::platform
