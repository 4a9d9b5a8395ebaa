#ifdef __linux__

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/unicode.h"
#include "ntfs/os.h"

namespace ostrel::ntfs {

using base::Error;
using base::fail;
using base::failf;
using base::Result;
using base::Status;

namespace {

class LinuxVolumeFile final : public VolumeFile {
 public:
  LinuxVolumeFile(int fd, bool direct) : fd_(fd), direct_(direct) {}
  ~LinuxVolumeFile() override { ::close(fd_); }
  LinuxVolumeFile(const LinuxVolumeFile&) = delete;
  LinuxVolumeFile& operator=(const LinuxVolumeFile&) = delete;

  Status readAt(MutableBytes buf, std::int64_t offset) override {
    size_t done = 0;
    while (done < buf.size()) {
      const ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, offset + static_cast<off_t>(done));
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n == 0) return fail(fmt::format("unexpected end of volume at byte {}", offset + done));
      if (errno == EINTR) continue;
      // The device refuses this alignment for direct reads: read buffered from here on.
      if (errno == EINVAL && direct_.exchange(false)) {
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0 && ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT) == 0) continue;
      }
      return fail(Error::os(errno));
    }
    return {};
  }

  // No prefetch: the readers' handles, opened for sequential reads, read
  // ahead of themselves, and asking again from this handle queued the same
  // reads a second time, which made a cold table read slower, not faster.

 private:
  int fd_;
  std::atomic<bool> direct_;
};

// Mount-table fields escape space, tab, newline and backslash as \ooo.
std::string unescapeMountField(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && s.size() - i >= 4 && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

Result<Mount> mountAt(std::string_view mountPoint) {
  const std::string given(mountPoint);
  char resolved[PATH_MAX];
  if (::realpath(given.c_str(), resolved) == nullptr) return fail(Error::wrap(given, Error::os(errno)));
  const std::string want(resolved);

  std::ifstream in("/proc/self/mountinfo");
  if (!in) return fail(Error::wrap("/proc/self/mountinfo", Error::os(errno ? errno : ENOENT)));
  std::optional<Mount> found;
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional fields] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, devno, root, point, options, field;
    if (!(fields >> id >> parent >> devno >> root >> point >> options)) continue;
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    if (field != "-" || !(fields >> type >> source)) continue;
    if (unescapeMountField(point) == want) {
      found = Mount{unescapeMountField(source), unescapeMountField(type), unescapeMountField(root)};
    }
  }
  if (!found) return failf("{} is not a mount point", base::quote(want));
  return *found;
}

Result<std::string> volumeDevice(std::string_view path) {
  const std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return fail(Error::wrap(p, Error::os(errno)));
  if (S_ISBLK(st.st_mode) || S_ISREG(st.st_mode)) return p;
  if (!S_ISDIR(st.st_mode)) return failf("{} is not a volume", base::quote(p));
  auto m = mountAt(p);
  if (!m) return fail(std::move(m.error()));
  return std::move(m->source);
}

Result<std::unique_ptr<VolumeFile>> openDevice(const std::string& device, Access access) {
  auto notVolume = [&] { return failf("{} is not a block device or image file", base::quote(device)); };
  // A mount table may name any node, and some react to an open (a tape
  // rewinds), so only disks and files are opened.
  struct stat named {};
  if (::stat(device.c_str(), &named) != 0) return fail(Error::wrap(device, Error::os(errno)));
  if (!S_ISBLK(named.st_mode) && !S_ISREG(named.st_mode)) return notVolume();
  // O_NONBLOCK keeps a node swapped in after the test from blocking the open.
  const int base = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  bool direct = access == Access::Direct;
  int fd = ::open(device.c_str(), base | (direct ? O_DIRECT : 0));
  if (fd < 0 && direct && errno == EINVAL) {
    direct = false;
    fd = ::open(device.c_str(), base);
  }
  if (fd < 0) return fail(Error::wrap(device, Error::os(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(Error::wrap(device, Error::os(e)));
  }
  if (!S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode)) {
    ::close(fd);
    return notVolume();
  }
  // Only a hint: a device that ignores it still reads.
  if (access == Access::Sequential) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<LinuxVolumeFile>(fd, direct);
}

bool answersNTFSAttributes(const std::string& dir) {
  std::uint32_t attributes = 0;
  return ::getxattr(dir.c_str(), "system.ntfs_attrib", &attributes, sizeof attributes) == sizeof attributes;
}

}  // namespace ostrel::ntfs

#endif  // __linux__
