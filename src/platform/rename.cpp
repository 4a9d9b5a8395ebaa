#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/unicode.h"
#include "platform/items.h"
#include "platform/pathtext.h"

namespace ostrel::platform {

using base::Error;
using base::Status;

namespace {

bool unsupported(int e) { return e == EINVAL || e == ENOSYS || e == ENOTSUP; }

// A move that refuses to replace anything, also where the file system lacks
// RENAME_NOREPLACE: a hard link, which fails when the name is taken, then the
// old name removed; only where links are impossible too, a check and a rename.
int moveNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (!unsupported(errno)) return errno;
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
      if (::unlink(from.c_str()) == 0) return 0;
      int e = errno;
      ::unlink(to.c_str());
      return e;
    }
    if (errno == EEXIST) return EEXIST;
  }
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Whether the folder lists both names exactly (byte for byte): then they are
// two entries, hard links of one file. A file system that ignores letter case
// lists one of them at most.
bool listsBoth(const std::string& dir, std::string_view a, std::string_view b) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return true;  // cannot tell: assume two items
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
int caseOnlyMove(const std::string& from, const std::string& to) {
  int e = moveNoReplace(from, to);
  if (e != EEXIST) return e;
  static std::atomic<unsigned> counter{0};
  const std::string dir = parentPath(from);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = joinPath(dir, fmt::format(".ostrel-rename-{}-{}", ::getpid(), counter++));
    e = moveNoReplace(from, tmp);
    if (e == EEXIST) continue;
    if (e != 0) return e;
    e = moveNoReplace(tmp, to);
    if (e != 0) moveNoReplace(tmp, from);
    return e;
  }
  return EEXIST;
}

}  // namespace

base::Result<std::string> RenameItem(const std::string& path, std::string_view newName) {
  if (auto st = ValidateName(newName); !st) return std::unexpected(st.error());
  auto exact = exactPath(path);
  if (!exact) return std::unexpected(Error::wrap(path, exact.error()));
  const std::string& from = *exact;
  const std::string oldName = baseName(from);
  if (oldName == "/") return base::failf("{} cannot be renamed", path);
  const std::string dir = parentPath(from);
  std::string target = joinPath(dir, newName);

  struct stat src, dst;
  if (::lstat(from.c_str(), &src) != 0) return std::unexpected(Error::os(errno));
  if (target == from) return target;
  int e;
  if (::lstat(target.c_str(), &dst) == 0) {
    const bool sameFile = src.st_dev == dst.st_dev && src.st_ino == dst.st_ino;
    const bool caseOnly = base::foldCase(oldName) == base::foldCase(newName);
    if (!sameFile || !caseOnly || listsBoth(dir, oldName, newName))
      return base::failf("{} already exists in this folder.", newName);
    e = caseOnlyMove(from, target);
  } else {
    e = moveNoReplace(from, target);
  }
  if (e == EEXIST) return base::failf("{} already exists in this folder.", newName);
  if (e != 0) return std::unexpected(Error::os(e));
  return target;
}

}  // namespace ostrel::platform
