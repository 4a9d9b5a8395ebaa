/*
 * Decides whether scanned entries may be changed on disk. blocked names the reason for refusing
 * one entry, caution words a warning for one inside a delicate folder, and verify compares an
 * entry with the disk as it is now. mutableSelection gives the answer of blocked for a whole
 * selection and takes a shortcut for large ones, so a rule changed in blocked has to be changed
 * there too. The checks of single entries rest on pathOf, where an empty path means that the entry
 * can't be located.
 */
#include "desktop/mutable.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/unicode.h"
#include "desktop/selection.h"
#include "index/path.h"

namespace ostrel::desktop {

using index::FlagDir;
using index::FlagReparse;
using index::FlagUnresolved;
using index::ID;
using index::maxParentWalk;
using index::NoID;
using index::PathStyle;
using index::Snapshot;

namespace {

// Kept in lower case, because protectedDriveName lowers the name before it compares; an entry with
// a capital would never match.
constexpr std::string_view kDriveNames[] = {
    "boot", "windows", "recovery", "$winreagent", "$recycle.bin", "$windows.~bt", "hiberfil.sys", "pagefile.sys",
    "swapfile.sys", "system volume information",
};

constexpr std::string_view kSystemNames[] = {
    "bin", "boot", "dev",  "etc",  "home", "lib",  "lib32", "lib64", "libx32", "lost+found", "media",
    "mnt", "opt",  "proc", "root", "run",  "sbin", "srv",   "sys",   "tmp",    "usr",        "var",
};

// Written without a trailing slash: caution checks the byte after the prefix itself.
constexpr std::string_view kSystemFolders[] = {"/usr", "/etc", "/opt", "/boot", "/var", "/srv"};

bool windowsDriveRoot(std::string_view p) {
  return p.size() == 3 && p[1] == ':' && index::isWindowsSeparator(p[2]) &&
         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

}  // namespace

std::string pathOf(const Snapshot* s, ID id) {
  if (s == nullptr || id == NoID || id >= s->Nodes.size()) return {};
  ID cur = id;
  // The climb looks for an unresolved entry on the way, which makes the whole path unusable, and
  // gives up past maxParentWalk. It stops at the root without testing it, hence the separate test
  // below.
  for (int steps = 0; cur != 0; ++steps) {
    if (cur == NoID || cur >= s->Nodes.size()) break;
    if (steps > maxParentWalk) return {};
    if (s->Nodes[cur].Flags & FlagUnresolved) return {};
    cur = s->Nodes[cur].Parent;
  }
  if (s->Nodes[0].Flags & FlagUnresolved) return {};
  return s->Path(id);
}

bool protectedDriveName(std::string_view name) {
  if (name.empty()) return false;
  const std::string lower = base::toLower(name);
  return std::find(std::begin(kDriveNames), std::end(kDriveNames), lower) != std::end(kDriveNames);
}

bool protectedSystemName(std::string_view name) {
  return std::find(std::begin(kSystemNames), std::end(kSystemNames), name) != std::end(kSystemNames);
}

std::vector<std::string> cautionFolders(const Snapshot& s) {
  std::vector<std::string> out;
  if (index::styleOf(s.Root) == PathStyle::Posix) {
    for (std::string_view f : kSystemFolders) out.emplace_back(f);
    return out;
  }
  for (const char* name : {"SystemRoot", "ProgramFiles", "ProgramFiles(x86)", "ProgramData"}) {
    // The variables are read anew on each call. An empty value is skipped, since caution would
    // turn it into the prefix "\".
    const char* v = std::getenv(name);
    if (v != nullptr && *v != 0) out.emplace_back(v);
  }
  return out;
}

std::string blocked(const Snapshot& s, ID id) {
  if (id == 0) return "the scan root";
  if (s.IsMetadata(id)) return "NTFS filesystem metadata";
  const std::string path = pathOf(&s, id);
  if (path.empty()) return "an entry without a resolved path";
  if (index::styleOf(s.Root) == PathStyle::Posix) {
    // "\" is a name byte here: only a path of one element below "/" counts.
    if (path.size() > 1 && path[0] == '/' && path.find('/', 1) == std::string::npos &&
        protectedSystemName(std::string_view(path).substr(1))) {
      return "a system location";
    }
    return {};
  }
  // "C:\Windows" splits into "C:\" and "Windows" and is refused; in "C:\data\Windows" the part
  // before the name is no drive root, so it passes.
  const size_t cut = path.find_last_of("\\/");
  if (cut != std::string::npos && windowsDriveRoot(std::string_view(path).substr(0, cut + 1)) &&
      protectedDriveName(std::string_view(path).substr(cut + 1))) {
    return "a Windows system location";
  }
  return {};
}

std::string caution(const Snapshot& s, ID id) {
  const std::string path = pathOf(&s, id);
  if (path.empty()) return {};
  if (index::styleOf(s.Root) == PathStyle::Posix) {
    for (const std::string& f : cautionFolders(s)) {
      // Strictly inside only: "/usr/x" warns, "/usr" and "/usrx" do not.
      if (path.size() > f.size() && path.starts_with(f) && path[f.size()] == '/') {
        return fmt::format("Some items are inside {}. Removing them can break the system or installed programs.", f);
      }
    }
    return {};
  }
  const std::string lower = base::toLower(path);
  for (const std::string& f : cautionFolders(s)) {
    // The added separator keeps "C:\Program Files" from matching a path below "C:\Program Files
    // (x86)".
    if (lower.starts_with(base::toLower(f) + "\\")) {
      return fmt::format("Some items are inside {}. Removing them can break Windows or installed programs.", f);
    }
  }
  return {};
}

namespace {

// kKnown tells a node already judged from one not yet reached, whose mark must start out without
// it.
constexpr uint8_t kKnown = 0x80, kClean = 0x01, kBlocked = 0x02;

}  // namespace

bool mutableSelection(const Snapshot& s, std::span<const ID> ids) {
  if (ids.empty()) return false;
  if (ids.size() < kMemoFrom) {
    for (ID id : ids) {
      if (!blocked(s, id).empty()) return false;
    }
    return true;
  }
  const size_t n = s.Nodes.size();
  if (n == 0) return false;
  const index::Node* nodes = s.Nodes.data();
  const PathStyle style = index::styleOf(s.Root);
  const bool rootClean = index::cleanRoot(s.Root);
  const bool systemRoot = style == PathStyle::Posix ? s.Root == "/" : windowsDriveRoot(s.Root);
  const bool mft = s.Engine.find("MFT") != std::string::npos;
  const char* names = s.Names.data();
  pooledMarks marks(n);
  marks[0] = uint8_t(kKnown | ((nodes[0].Flags & FlagUnresolved) ? kBlocked : 0) | (rootClean ? kClean : 0));
  // The marks of a node from its parent's: blocked below a blocked entry, an
  // unresolved one or a metafile at the top; clean while its path is the
  // plain join of its parent's path and its name.
  auto state = [&](ID id) -> uint8_t {
    const ID parent = nodes[id].Parent;
    // A parent outside the array counts as neither blocked nor clean, so its child takes the full
    // check in blocked.
    const uint8_t up = parent < n ? marks[parent] : 0;
    if ((up & kBlocked) || (nodes[id].Flags & FlagUnresolved) ||
        (parent == 0 && mft && index::isMetadataName(s.NameView(id)))) {
      return kKnown | kBlocked;
    }
    if ((up & kClean) && index::regularName(style, s.NameView(id))) return kKnown | kClean;
    return kKnown;
  };
  std::vector<ID> chain;
  for (size_t i = 0; i < ids.size(); ++i) {
    prefetchWalk(nodes, n, ids, i);
    // The name decides whether the path stays a plain join; ask for it ahead too.
    if (i + 32 < ids.size() && ids[i + 32] < n) prefetchBytes(names + nodes[ids[i + 32]].NameOffset);
    const ID id = ids[i];
    if (id == 0 || id == NoID || id >= n) return false;
    chain.clear();
    ID cur = nodes[id].Parent;
    // Climbs only to the nearest judged ancestor, so entries that share folders don't climb the
    // same part twice.
    for (int steps = 0; cur < n && !(marks[cur] & kKnown); ++steps) {
      if (steps >= maxParentWalk) return false;  // a chain without end: never changed
      chain.push_back(cur);
      cur = nodes[cur].Parent;
    }
    // Top down, because state reads the parent's mark. For a chain c, b, a, nearest first, a is
    // marked first, then b, then c.
    for (size_t i = chain.size(); i-- > 0;) marks[chain[i]] = state(chain[i]);
    const uint8_t own = state(id);
    if (nodes[id].IsDir()) marks[id] = own;
    if (own & kBlocked) return false;
    // The path of a clean entry is known to be a plain join, so only a protected name directly
    // below a system root can still refuse it, and no path has to be built.
    if (own & kClean) {
      if (systemRoot && nodes[id].Parent == 0) {
        const std::string_view name = s.NameView(id);
        if (style == PathStyle::Posix ? protectedSystemName(name) : protectedDriveName(name)) return false;
      }
      continue;
    }
    // Neither blocked nor clean: the full path decides.
    if (!blocked(s, id).empty()) return false;
  }
  return true;
}

// stale is set only when the disk disagrees with the scan; an unresolved path fails without
// touching it. On success the path that was checked is returned.
base::Result<std::string> verify(const Snapshot& s, ID id, std::string& stale, const diskLookup& look) {
  std::string path = pathOf(&s, id);
  if (path.empty()) return base::fail("this entry has no resolved path");
  auto disk = look(s.Root, path);
  if (!disk) {
    stale = "Some scanned entries no longer exist on disk.";
    return base::failf("{} no longer exists. Rescan (F5) to refresh the results", path);
  }
  const uint16_t flags = s.Nodes[id].Flags;
  const bool dir = (flags & FlagDir) != 0, reparse = (flags & FlagReparse) != 0;
  bool changed;
  if (disk->linkOnTheWay) {
    changed = true;  // a folder above it, scanned as a folder
  } else if (disk->link) {
    changed = !reparse;  // became a link
  } else if (reparse && !dir) {
    changed = true;  // a file link that is a link no more
  } else if (reparse) {
    changed = !(disk->dir && disk->mountPoint);  // a folder link or a mount point, as scanned
  } else {
    // No link on either side: only file against folder is compared, so a new size or time passes.
    changed = disk->dir != dir;
  }
  if (changed) {
    stale = "Some scanned entries changed on disk.";
    return base::failf("{} changed type since the scan. Rescan (F5) to refresh the results", path);
  }
  return path;
}

}  // namespace ostrel::desktop
