/*
 * Answers what an item on disk is at this moment by asking statx afresh, with nothing kept between
 * calls. EntryKindOf opens the item's parent from the scan root and asks about the name relative
 * to that descriptor, so the answer concerns the folder that was opened. The other two functions
 * take a plain path and fold a failure into false or none.
 */
#include "platform/entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "platform/beneath.h"
#include "platform/pathtext.h"

namespace ostrel::platform {

base::Result<EntryKind> EntryKindOf(const std::string& root, const std::string& path) {
  auto exact = exactPathBelow(root, path);
  if (!exact) return std::unexpected(base::Error::wrap(path, exact.error()));
  auto parent = openParentBelow(root, *exact);
  if (!parent) {
    // The scan took a mount for a link too.
    if (isLinkOnTheWay(parent.error()) || isMountOnTheWay(parent.error())) return EntryKind{.linkOnTheWay = true};
    return std::unexpected(parent.error());
  }
  const int dir = parent->fd.get();
  struct statx sx;
  if (::statx(dir, parent->name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE, &sx) != 0) {
    return std::unexpected(base::Error::os(errno));
  }
  EntryKind k;
  const unsigned type = sx.stx_mode & S_IFMT;
  k.link = type == S_IFLNK;
  k.dir = type == S_IFDIR;
  if (!k.dir) {
    k.size = sx.stx_size;
    return k;
  }
  // The mask tells whether the attribute was reported at all. When it is unsupported or clear, the
  // device comparison below decides.
  if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    k.mountPoint = true;
    return k;
  }
  // Another device than the parent's, as the scan judges it (older kernels
  // have no mount-root attribute; subvolumes have devices of their own).
  struct statx up;
  // An empty name with AT_EMPTY_PATH asks about the open parent itself. An item on 8:2 under a
  // parent on 8:1 is a mount point; "/" has no parent to differ from.
  if (*exact != "/" && ::statx(dir, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, 0, &up) == 0) {
    k.mountPoint = sx.stx_dev_major != up.stx_dev_major || sx.stx_dev_minor != up.stx_dev_minor;
  }
  return k;
}

bool IsFolder(const std::string& path) {
  struct statx sx;
  return ::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_TYPE, &sx) == 0 && (sx.stx_mode & S_IFMT) == S_IFDIR;
}

std::optional<int64_t> ModifiedSeconds(const std::string& path) {
  struct statx sx;
  // statx can succeed without supplying the time, so the returned mask is checked as well.
  if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_MTIME, &sx) != 0 || (sx.stx_mask & STATX_MTIME) == 0) {
    return std::nullopt;
  }
  return sx.stx_mtime.tv_sec;
}

}  // namespace ostrel::platform
