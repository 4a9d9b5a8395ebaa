/*
 * Opens the folder that holds an item by walking down from the scanned root one path component at
 * a time, comparing the mount ID of each opened folder with the root's. openParentBelow relies on
 * the exact form of path that exactPathBelow returns. The mount IDs come from whereOf, which asks
 * statx first and leaves the rest to mountIdFallback. A link or foreign mount met on the walk is
 * reported through a sentinel error, which the two predicates near the end recognise.
 */
#include "platform/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <charconv>

#include "base/readfile.h"
#include "platform/pathtext.h"
#include "platform/testing.h"

namespace ostrel::platform {

using base::Error;

namespace {

// Bits of the mount ID sources that tests have switched off; 0 leaves all in use. Relaxed order is
// enough because no other data depends on it.
std::atomic<unsigned> withheld{0};

bool available(unsigned source) { return (withheld.load(std::memory_order_relaxed) & source) == 0; }

// The mount ID of `name` in `dirfd` (of `dirfd` itself when name is empty)
// where statx gives none.
int mountIdFallback(int dirfd, const char* name, uint64_t& id) {
  const bool self = name[0] == '\0';
  if (available(testing::kHandleMountId)) {
    alignas(file_handle) unsigned char buf[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(buf);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mnt = 0;
    // The kernel fills in the mount ID even when the handle does not fit.
    if (::name_to_handle_at(dirfd, name, handle, &mnt, self ? AT_EMPTY_PATH : 0) == 0 || errno == EOVERFLOW) {
      id = static_cast<uint64_t>(mnt);
      return 0;
    }
    // These errors concern the path itself, so asking /proc would not help. Other failures, such
    // as a file system without handle support, go on to the next source.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return errno;
  }
  if (available(testing::kFdinfoMountId)) {
    // O_PATH opens nothing: a FIFO or a device does not notice.
    Fd own(self ? -1 : ::openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!self && own.get() < 0) return errno;
    auto info = base::readFileBytes(fmt::format("/proc/self/fdinfo/{}", self ? dirfd : own.get()));
    if (info) {
      std::string_view text = info->view();
      if (size_t at = text.find("mnt_id:"); at != std::string_view::npos) {
        text.remove_prefix(at + 7);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        uint64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // Parsing stops at the first character that is not a digit, so "mnt_id:\t29" followed by a
        // newline gives 29. A line without a number falls through to kNoMountId.
        if (ec == std::errc() && end != text.data()) {
          id = n;
          return 0;
        }
      }
    }
  }
  return kNoMountId;
}

// One shared instance, so that isLinkOnTheWay can find it again inside the framed error that
// openParentBelow returns.
const Error& linkOnTheWay() {
  static const Error e = Error::sentinel("changed type since the scan");
  return e;
}

const Error& mountOnTheWay() {
  static const Error e = Error::sentinel("is on another mounted file system");
  return e;
}

base::Result<std::string> exactRoot(const std::string& root) {
  auto r = exactPath(root);
  if (!r) return base::failf("the scanned folder {}: {}", root, r.error().message());
  return r;
}

}  // namespace

int whereOf(int dirfd, const char* name, Where& w, struct statx* out) {
  const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  struct statx sx;
  if (::statx(dirfd, name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0) return errno;
  // Major number in the high half, minor in the low: device 8:1 becomes 0x800000001.
  w.dev = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  if (out != nullptr) *out = sx;
  // A kernel that does not report mount IDs leaves this bit clear in the mask, and the field must
  // not be used then.
  if ((sx.stx_mask & STATX_MNT_ID) != 0 && available(testing::kStatxMountId)) {
    w.mount = sx.stx_mnt_id;
    return 0;
  }
  return mountIdFallback(dirfd, name, w.mount);
}

base::Status whereFailure(const std::string& path, int e) {
  if (e == kNoMountId) return base::failf("the system does not tell which mount {} is on", path);
  return std::unexpected(Error::wrap(path, Error::os(e)));
}

base::Result<std::string> exactPathBelow(const std::string& root, const std::string& path) {
  auto exact = exactPath(path);
  if (!exact) return exact;
  auto top = exactRoot(root);
  if (!top) return std::unexpected(top.error());
  const std::string& r = *top;
  // The slash test keeps siblings out: with root "/data/a", "/data/a/b" passes but "/data/ab" does
  // not. Root "/" needs its own case, as it already ends in the slash.
  const bool inside = *exact == r || r == "/" || (exact->starts_with(r) && (*exact)[r.size()] == '/');
  if (!inside) return base::failf("the path is not inside the scanned folder {}", r);
  return exact;
}

base::Result<OpenParent> openParentBelow(const std::string& root, const std::string& path) {
  auto top = exactRoot(root);
  if (!top) return std::unexpected(top.error());
  OpenParent out;
  out.name = baseName(path);
  // The root itself has no folder below the root to walk through, so its parent is opened directly
  // and no mounts are compared.
  if (path == *top) {
    out.dir = parentPath(path);
    out.fd = Fd(::open(out.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (out.fd.get() < 0) return std::unexpected(Error::wrap(out.dir, Error::os(errno)));
    return out;
  }
  out.dir = *top;
  out.fd = Fd(::open(out.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (out.fd.get() < 0) return std::unexpected(Error::wrap(out.dir, Error::os(errno)));
  const std::string parent = parentPath(path);
  // The scan never entered another mount, so nothing it saw lies below a
  // folder that is one now.
  Where home;
  if (out.dir != parent) {
    if (int e = whereOf(out.fd.get(), "", home); e != 0) return std::unexpected(whereFailure(out.dir, e).error());
  }
  size_t at = out.dir == "/" ? 1 : out.dir.size() + 1;
  // With root "/data" and parent "/data/a/b", `at` starts at 6 and yields "a", then 8 yields "b",
  // and 10 ends the loop. A parent equal to the root skips it.
  while (at < parent.size() + 1 && out.dir != parent) {
    const size_t end = std::min(parent.find('/', at), parent.size());
    const std::string step = parent.substr(at, end - at);
    const std::string stepPath = joinPath(out.dir, step);
    Fd next(::openat(out.fd.get(), step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      // Saved because fstatat may overwrite errno. The failed open alone does not tell a link from
      // a plain file, so the entry's type is looked up.
      const int e = errno;
      struct stat st;
      if (::fstatat(out.fd.get(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(Error::framed(fmt::format("{} changed type since the scan", stepPath), linkOnTheWay()));
      return std::unexpected(Error::wrap(stepPath, Error::os(e)));
    }
    // What was opened is what is checked: a mount made after this is not on
    // the way any more.
    Where here;
    if (int e = whereOf(next.get(), "", here); e != 0) return std::unexpected(whereFailure(stepPath, e).error());
    if (here.mount != home.mount)
      return std::unexpected(
          Error::framed(fmt::format("{} is on another mounted file system", stepPath), mountOnTheWay()));
    // Replacing the descriptor closes the previous folder, so the walk holds few open at once;
    // `dir` moves along with it to keep naming what `fd` refers to.
    out.fd = std::move(next);
    out.dir = stepPath;
    at = end + 1;
  }
  return out;
}

bool isLinkOnTheWay(const Error& e) { return e.is(linkOnTheWay()); }

bool isMountOnTheWay(const Error& e) { return e.is(mountOnTheWay()); }

void testing::withholdMountIds(unsigned sources) { withheld.store(sources, std::memory_order_relaxed); }

}  // namespace ostrel::platform
