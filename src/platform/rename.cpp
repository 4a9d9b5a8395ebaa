#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/unicode.h"
#include "platform/beneath.h"
#include "platform/items.h"
#include "platform/pathtext.h"

namespace ostrel::platform {

using base::Error;
using base::Status;

namespace {

bool unsupported(int e) { return e == EINVAL || e == ENOSYS || e == ENOTSUP; }

// Names are entries of the open folder `dir`, so a folder on the way that is
// swapped for a link after the check cannot redirect the move.

// A move that refuses to replace anything, also where the file system lacks
// RENAME_NOREPLACE: a hard link, which fails when the name is taken, then the
// old name removed; only where links are impossible too, a check and a rename.
int moveNoReplace(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (!unsupported(errno)) return errno;
  struct stat st;
  if (::fstatat(dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
      if (::unlinkat(dir, from.c_str(), 0) == 0) return 0;
      int e = errno;
      ::unlinkat(dir, to.c_str(), 0);
      return e;
    }
    if (errno == EEXIST) return EEXIST;
  }
  if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

// Whether the folder lists both names exactly (byte for byte): then they are
// two entries, hard links of one file. A file system that ignores letter case
// lists one of them at most.
bool listsBoth(int dir, std::string_view a, std::string_view b) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (d == nullptr) {
    if (fd >= 0) ::close(fd);
    return true;  // cannot tell: assume two items
  }
  bool seenA = false, seenB = false;
  while (dirent* e = ::readdir(d)) {
    seenA = seenA || a == e->d_name;
    seenB = seenB || b == e->d_name;
  }
  ::closedir(d);
  return seenA && seenB;
}

// A case-insensitive file system finds the item under its new spelling, so a
// direct move is refused as a replacement: go through a free temporary name.
int caseOnlyMove(int dir, const std::string& from, const std::string& to) {
  int e = moveNoReplace(dir, from, to);
  if (e != EEXIST) return e;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = fmt::format(".ostrel-rename-{}-{}", ::getpid(), counter++);
    e = moveNoReplace(dir, from, tmp);
    if (e == EEXIST) continue;
    if (e != 0) return e;
    e = moveNoReplace(dir, tmp, to);
    if (e != 0) moveNoReplace(dir, tmp, from);
    return e;
  }
  return EEXIST;
}

}  // namespace

base::Result<std::string> RenameItem(const std::string& root, const std::string& path, std::string_view newName) {
  if (auto st = ValidateName(newName); !st) return std::unexpected(st.error());
  auto exact = exactPathBelow(root, path);
  if (!exact) return std::unexpected(Error::wrap(path, exact.error()));
  const std::string& from = *exact;
  if (from == "/") return base::failf("{} cannot be renamed", path);
  auto parent = openParentBelow(root, from);
  if (!parent) return std::unexpected(parent.error());
  const int dir = parent->fd.get();
  const std::string& oldName = parent->name;
  const std::string name(newName);
  std::string target = joinPath(parent->dir, newName);

  struct stat src, dst;
  if (::fstatat(dir, oldName.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(Error::os(errno));
  if (name == oldName) return target;
  int e;
  if (::fstatat(dir, name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0) {
    const bool sameFile = src.st_dev == dst.st_dev && src.st_ino == dst.st_ino;
    const bool caseOnly = base::foldCase(oldName) == base::foldCase(newName);
    if (!sameFile || !caseOnly || listsBoth(dir, oldName, newName))
      return base::failf("{} already exists in this folder.", newName);
    e = caseOnlyMove(dir, oldName, name);
  } else {
    e = moveNoReplace(dir, oldName, name);
  }
  if (e == EEXIST) return base::failf("{} already exists in this folder.", newName);
  if (e != 0) return std::unexpected(Error::os(e));
  return target;
}

}  // namespace ostrel::platform
