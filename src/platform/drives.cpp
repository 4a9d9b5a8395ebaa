#include "platform/drives.h"

#include <dirent.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <climits>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/mounts.h"
#include "platform/pathtext.h"
#include "platform/testing.h"

namespace ostrel::platform {

namespace {

// File systems that hold a disk's or a card's data. Pseudo, memory, network,
// optical, image (squashfs of snaps) and union file systems are not drives.
constexpr std::array<std::string_view, 21> kLocal = {
    "ext2",  "ext3",    "ext4",   "xfs",      "btrfs", "f2fs",    "vfat",
    "msdos", "exfat",   "ntfs",   "ntfs3",    "fuseblk", "jfs",   "reiserfs",
    "hfs",   "hfsplus", "zfs",    "bcachefs", "nilfs2", "fuse.ntfs-3g", "fuse.lowntfs-3g"};

// udev writes unsafe bytes of a label as \xHH.
std::string unescapeHex(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::string realOf(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) != nullptr ? std::string(buf) : p;
}

// Device path to label.
std::map<std::string, std::string> labels(const std::string& dir) {
  std::map<std::string, std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    char target[PATH_MAX];
    ssize_t n = ::readlink((dir + "/" + name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string device(target, static_cast<size_t>(n));
    if (device.front() != '/') device = joinPath(dir, device);
    out.emplace(realOf(device), unescapeHex(name));
  }
  ::closedir(d);
  return out;
}

// The whole file system, or a btrfs subvolume mounted by its own path (a tree
// of its own that a scan of another mount does not enter).
bool wholeOrSubvolume(const std::string& type, const std::string& root, const std::string& superOptions) {
  return root == "/" || subvolumeMount(type, unescapeOctal(root), superOptions);
}

std::mutex statvfsMu;
std::function<int(const char*, struct statvfs*)> statvfsOverride;

int sizesOf(const std::string& path, struct statvfs* out) {
  {
    std::lock_guard lock(statvfsMu);
    if (statvfsOverride) return statvfsOverride(path.c_str(), out);
  }
  return ::statvfs(path.c_str(), out);
}

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

void testing::overrideStatvfs(std::function<int(const char*, struct statvfs*)> call) {
  std::lock_guard lock(statvfsMu);
  statvfsOverride = std::move(call);
}

std::vector<Drive> drivesFrom(std::string_view mountinfo, const std::string& labelDir) {
  const auto byDevice = labels(labelDir);
  const auto hidden = hiddenMounts(parseMountTable(mountinfo));
  std::vector<Drive> out;
  std::set<std::string> devices;  // major:minor and mount root already listed
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mountpoint options [optional...] - type source superoptions
    std::istringstream f(line);
    std::string id, parent, devno, root, point, opts, tok;
    if (!(f >> id >> parent >> devno >> root >> point >> opts)) continue;
    while (f >> tok && tok != "-") {
    }
    std::string type, source, superOptions;
    if (tok != "-" || !(f >> type >> source)) continue;
    f >> superOptions;
    point = unescapeOctal(point);
    source = unescapeOctal(source);
    if (hidden.contains(id)) continue;
    const bool isRoot = point == "/";
    if (!isRoot) {
      if (std::find(kLocal.begin(), kLocal.end(), type) == kLocal.end()) continue;
      // A bind mount of a folder inside a file system is not a drive of its own,
      // nor is a second mount of one already listed.
      if (!wholeOrSubvolume(type, root, superOptions) || devices.contains(devno + " " + root)) continue;
    }
    Drive drive{point, "Local disk", type, 0, 0};
    if (auto it = byDevice.find(realOf(source)); it != byDevice.end() && !blank(it->second)) drive.Name = it->second;
    struct statvfs vfs;
    if (sizesOf(point, &vfs) != 0) continue;
    drive.Total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    drive.Free = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    devices.insert(devno + " " + root);
    std::erase_if(out, [&](const Drive& d) { return isRoot && d.Path == "/"; });
    out.push_back(std::move(drive));
  }
  std::sort(out.begin(), out.end(), [](const Drive& a, const Drive& b) { return a.Path < b.Path; });
  return out;
}

std::vector<Drive> drivesWithRoot(std::string_view mountinfo, const std::string& labelDir) {
  std::vector<Drive> out = drivesFrom(mountinfo, labelDir);
  if (std::any_of(out.begin(), out.end(), [](const Drive& d) { return d.Path == "/"; })) return out;
  struct statvfs vfs;
  if (sizesOf("/", &vfs) != 0) return out;
  // The table does not say the type.
  Drive root{"/", "Local disk", "", static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize,
             static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize};
  out.insert(out.begin(), std::move(root));
  return out;
}

std::vector<Drive> Drives() {
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return drivesWithRoot(text.str(), "/dev/disk/by-label");
}

}  // namespace ostrel::platform
