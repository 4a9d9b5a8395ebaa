// Linux backend: openat, getdents64 and statx. Entries are never opened:
// a FIFO would block and a device node could react.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "index/path.h"
#include "index/snapshot.h"
#include "scan/os.h"

namespace ostrel::scan::os {

namespace {

// O_DIRECTORY and O_NOFOLLOW make the open itself refuse a file or link put in a folder's place
// after it was listed.
constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr unsigned statMask =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME;
// The fixed part of a linux_dirent64: inode, offset, record length, type.
constexpr size_t direntFixed = 19;

uint64_t deviceNumber(const struct statx& sx) noexcept { return makedev(sx.stx_dev_major, sx.stx_dev_minor); }

// The mask tells whether the kernel reports this attribute here; without that bit the answer is
// unknown and counts as no mount root.
bool mountRoot(const struct statx& sx) noexcept {
  return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// One file's identity within a scan: inode numbers repeat only across
// devices, so the device is mixed in.
uint64_t identityOf(const struct statx& sx) noexcept {
  // The multiplier spreads the device number over the whole word: with a plain xor, inode 5 on
  // device 1 and inode 4 on device 0 would both give 4. A result of 0 becomes 1, because a fileID
  // of 0 means no identity.
  uint64_t id = sx.stx_ino ^ (deviceNumber(sx) * 0x9E3779B97F4A7C15ULL);
  return id == 0 ? 1 : id;
}

}  // namespace

Result<Handle> openDirectory(const std::string& path) {
  // The system call stops at the first zero byte, so such a path would open a shorter one than the
  // caller named.
  if (path.find('\0') != std::string::npos) return std::unexpected(Error::os(EINVAL));
  for (;;) {
    int fd = ::open(path.c_str(), dirFlags);
    if (fd >= 0) return fd;
    if (errno != EINTR) return std::unexpected(Error::os(errno));
  }
}

Result<Handle> openRelative(Handle parent, std::string_view name) {
  if (name.empty() || name.find('\0') != name.npos || name.find('/') != name.npos) {
    return std::unexpected(Error::os(EINVAL));
  }
  // The view need not end in a zero byte, so the name is copied. Up to 255 bytes fit on the stack
  // with their terminator; longer names go to the heap.
  char buf[256];
  std::string big;
  const char* z;
  if (name.size() < sizeof buf) {
    std::memcpy(buf, name.data(), name.size());
    buf[name.size()] = 0;
    z = buf;
  } else {
    big.assign(name);
    z = big.c_str();
  }
  for (;;) {
    int fd = ::openat(parent, z, dirFlags);
    if (fd >= 0) return fd;
    if (errno != EINTR) return std::unexpected(Error::os(errno));
  }
}

void closeHandle(Handle h) noexcept {
  if (h >= 0) ::close(h);
}

Result<FileKey> keyOf(Handle h) {
  struct statx sx;
  // With an empty name and AT_EMPTY_PATH the call describes h itself, so the key belongs to the
  // folder really opened, whatever its path names by now.
  if (::statx(h, "", AT_EMPTY_PATH, STATX_INO, &sx) != 0) return std::unexpected(Error::os(errno));
  return FileKey{deviceNumber(sx), sx.stx_ino};
}

Result<size_t> readListing(Handle dir, std::span<std::byte> buf) {
  for (;;) {
    // The kernel keeps the position in the open folder, so each call goes on where the last one
    // ended.
    long n = ::syscall(SYS_getdents64, dir, buf.data(), buf.size());
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return std::unexpected(Error::os(errno));
  }
}

Status forEachRecord(std::span<const std::byte> buf, const std::function<Status(const Record&)>& each) {
  const char* base = reinterpret_cast<const char*>(buf.data());
  const size_t n = buf.size();
  size_t off = 0;
  while (off < n) {
    if (n - off < direntFixed) return std::unexpected(Error(std::string(ErrTruncatedRecord)));
    uint16_t reclen;
    // The length sits at byte 16 and may be unaligned for the compiler, hence the copy. Requiring
    // more than 19 bytes leaves room for a name and makes the loop advance; a length of 24 leaves
    // 5 bytes, so at most 4 characters and their zero.
    std::memcpy(&reclen, base + off + 16, 2);
    if (reclen <= direntFixed || reclen > n - off) return std::unexpected(Error(std::string(ErrRecordOffset)));
    const char* name = base + off + direntFixed;
    const size_t room = reclen - direntFixed;
    const void* nul = std::memchr(name, 0, room);
    if (nul == nullptr || nul == name) return std::unexpected(Error(std::string(ErrNameLength)));
    // The name points into buf and is valid only until the buffer is refilled; its zero byte
    // follows it, which statEntry relies on.
    Record rec{std::string_view(name, size_t(static_cast<const char*>(nul) - name)), uint8_t(base[off + 18])};
    Status st = each(rec);
    if (!st) return st;
    off += reclen;
  }
  return {};
}

StatOutcome statEntry(Handle dir, const Record& rec, uint64_t scanDevice, EntryStatus& out) {
  // Record names end in a zero byte inside the listing buffer.
  const char* name = rec.name.data();
  out = EntryStatus{};
  struct statx sx;
  if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, statMask, &sx) != 0) {
    if (errno == ENOENT) return StatOutcome::Vanished;
    // Only the listing's hint is left to tell a folder from a file. Sizes and key stay zero, and
    // the walk lists such a folder without entering it.
    out.flags = index::FlagIncomplete | (rec.type == typeDirectory ? index::FlagDir : 0);
    return StatOutcome::Listed;
  }
  out.modified = sx.stx_mtime.tv_sec;
  out.key = FileKey{deviceNumber(sx), sx.stx_ino};
  const unsigned type = sx.stx_mode & S_IFMT;
  if (type == S_IFDIR) {
    out.flags = index::FlagDir;
    // A bind mount of the same file system keeps the device number, so only the mount-root test
    // finds it. When scanDevice is unknown, that test decides alone.
    if ((scanDevice != unknownDevice && deviceNumber(sx) != scanDevice) || mountRoot(sx)) {
      out.flags |= index::FlagReparse | index::FlagMount;
    }
    return StatOutcome::Listed;
  }
  if (type == S_IFLNK) {
    struct statx target;
    // A stat that follows the link resolves it without opening anything.
    if (::statx(dir, name, AT_NO_AUTOMOUNT, STATX_TYPE, &target) == 0 && (target.stx_mode & S_IFMT) == S_IFDIR) {
      out.flags = index::FlagDir | index::FlagReparse;
      return StatOutcome::Listed;
    }
    // A link to a file, or one whose target cannot be read, is listed as a file with the link's
    // own size.
    out.flags = index::FlagReparse;
  }
  out.size = sx.stx_size;
  // statx counts blocks in units of 512 bytes whatever the file system's block size: 8 blocks are
  // 4096 bytes.
  out.allocated = sx.stx_blocks * 512;
  // Only a file with several links can turn up twice, so the others need no identity.
  if (sx.stx_nlink > 1) out.fileID = identityOf(sx);
  return StatOutcome::Listed;
}

std::optional<uint64_t> deviceOf(const std::string& path) {
  struct statx sx;
  // A final link is followed here, unlike in classifyTarget.
  if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0) return std::nullopt;
  return deviceNumber(sx);
}

Result<std::string> absolutePath(std::string_view path) {
  using index::PathStyle;
  if (!path.empty() && path.front() == '/') return index::cleanPath(PathStyle::Posix, path);
  std::string cwd(4096, '\0');
  // ERANGE means the buffer was too small, so it doubles from 4096 to 8192 and so on; other errors
  // end the attempt.
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(Error::os(errno));
    cwd.resize(cwd.size() * 2);
  }
  // Cuts off the unused zero bytes, which would otherwise count as part of the path.
  cwd.resize(std::strlen(cwd.c_str()));
  return index::joinPaths(PathStyle::Posix, cwd, path);
}

Result<TargetKind> classifyTarget(const std::string& path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) != 0) {
    // The error reaches a person who may have mistyped the path.
    return std::unexpected(Error::wrap(path, Error::os(errno)));
  }
  const unsigned type = sx.stx_mode & S_IFMT;
  if (type == S_IFDIR) return TargetKind::Folder;
  if (type == S_IFLNK) {
    struct statx target;
    if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_TYPE, &target) == 0 &&
        (target.stx_mode & S_IFMT) == S_IFDIR) {
      return TargetKind::FolderLink;
    }
  }
  // Files, links to files and dangling links all end here.
  return TargetKind::Other;
}

Status raiseOpenFileLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::unexpected(Error::os(errno));
  if (lim.rlim_cur == lim.rlim_max) return {};
  // A process may raise its soft limit up to the hard one without privileges.
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return std::unexpected(Error::os(errno));
  return {};
}

}  // namespace ostrel::scan::os
