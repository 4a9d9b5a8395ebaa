#include "platform/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/pathtext.h"

namespace ostrel::platform {

using base::Error;

namespace {

const Error& linkOnTheWay() {
  static const Error e = Error::sentinel("changed type since the scan");
  return e;
}

base::Result<std::string> exactRoot(const std::string& root) {
  auto r = exactPath(root);
  if (!r) return base::failf("the scanned folder {}: {}", root, r.error().message());
  return r;
}

}  // namespace

base::Result<std::string> exactPathBelow(const std::string& root, const std::string& path) {
  auto exact = exactPath(path);
  if (!exact) return exact;
  auto top = exactRoot(root);
  if (!top) return std::unexpected(top.error());
  const std::string& r = *top;
  const bool inside = *exact == r || r == "/" || (exact->starts_with(r) && (*exact)[r.size()] == '/');
  if (!inside) return base::failf("the path is not inside the scanned folder {}", r);
  return exact;
}

base::Result<OpenParent> openParentBelow(const std::string& root, const std::string& path) {
  auto top = exactRoot(root);
  if (!top) return std::unexpected(top.error());
  OpenParent out;
  out.name = baseName(path);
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
  size_t at = out.dir == "/" ? 1 : out.dir.size() + 1;
  while (at < parent.size() + 1 && out.dir != parent) {
    const size_t end = std::min(parent.find('/', at), parent.size());
    const std::string step = parent.substr(at, end - at);
    const std::string stepPath = joinPath(out.dir, step);
    Fd next(::openat(out.fd.get(), step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int e = errno;
      struct stat st;
      if (::fstatat(out.fd.get(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(Error::framed(fmt::format("{} changed type since the scan", stepPath), linkOnTheWay()));
      return std::unexpected(Error::wrap(stepPath, Error::os(e)));
    }
    out.fd = std::move(next);
    out.dir = stepPath;
    at = end + 1;
  }
  return out;
}

bool isLinkOnTheWay(const Error& e) { return e.is(linkOnTheWay()); }

}  // namespace ostrel::platform
