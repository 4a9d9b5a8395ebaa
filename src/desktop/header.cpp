/*
 * Derives the header's texts and figures from the drive list, the target path and a snapshot. Path
 * comparisons go through the style found in the path itself, so Windows and POSIX targets take the
 * same route. The totals functions read a snapshot without changing it and take the metadata IDs
 * from the caller.
 */
#include "desktop/header.h"

#include <fmt/format.h>

#include "desktop/places.h"
#include "index/path.h"

namespace ostrel::desktop {

std::string systemDrive(const std::vector<platform::Drive>& drives) {
  for (const platform::Drive& d : drives) {
    if (d.Path == "/") return d.Path;
  }
  return drives.empty() ? std::string() : drives.front().Path;
}

std::string_view withoutTrailingSeparator(std::string_view path) {
  const index::PathStyle style = index::styleOf(path);
  // The size test keeps "/" whole, while "C:\" becomes "C:". The result views the caller's text,
  // which must outlive it.
  if (path.size() > 1 && index::isSeparator(style, path.back())) path.remove_suffix(1);
  return path;
}

std::string driveTitle(const platform::Drive& d) {
  std::string_view where = withoutTrailingSeparator(d.Path);
  if (index::styleOf(d.Path) == index::PathStyle::Windows) where = where.substr(0, 2);
  return fmt::format("{} ({})", d.Name.empty() ? std::string_view("Local Disk") : std::string_view(d.Name), where);
}

bool namesDrive(const std::vector<platform::Drive>& drives, std::string_view target) {
  // The separator is dropped before measuring, so "C:\" passes as well as "C:", even when the
  // drive list is empty.
  if (withoutTrailingSeparator(target).size() <= 2) return true;
  const index::PathStyle style = index::styleOf(target);
  for (const platform::Drive& d : drives) {
    if (!d.Path.empty() && index::samePath(style, d.Path, target)) return true;
  }
  return false;
}

std::string targetLabel(const std::vector<platform::Drive>& drives, bool drivesReady, std::string_view target) {
  if (!drivesReady && target.empty()) return "Loading drives…";
  // A drive found for the target is not enough: its mount point must be the target itself, so a
  // folder on a drive is shown by its own path.
  if (auto d = driveOf(drives, target);
      d && !target.empty() && index::samePath(index::styleOf(target), d->Path, target)) {
    return driveTitle(*d);
  }
  return target.empty() ? "Choose a drive" : std::string(target);
}

// The subtraction is unsigned, so Total 500 with Free 600 would otherwise wrap to a huge number.
uint64_t usedBytes(const platform::Drive& d) { return d.Free <= d.Total ? d.Total - d.Free : 0; }

double usedPercent(const platform::Drive& d) {
  return d.Total == 0 ? 0 : double(usedBytes(d)) * 100 / double(d.Total);
}

index::Node scanTotals(const index::Snapshot& base, const std::vector<index::ID>& meta, bool metaHidden) {
  // The base must have at least one node, the root; this is not checked here.
  index::Node t = base.Nodes[0];
  // While the metadata is not hidden, its entries are still counted in the root's totals, and
  // adding them would count them twice.
  if (!metaHidden) return t;
  for (index::ID id : meta) {
    if (!base.valid(id)) continue;
    const index::Node& n = base.Nodes[id];
    t.Size += n.Size;
    t.Allocated += n.Allocated;
    if (n.IsDir()) {
      t.Files += n.Files;
      // A folder's counts leave out the folder itself, hence the 1: one holding 3 files and 2
      // folders adds 3 to Files and 3 to Dirs.
      t.Dirs += n.Dirs + 1;
    } else {
      t.Files += 1;
    }
  }
  return t;
}

uint64_t metadataBytes(const index::Snapshot& base, const std::vector<index::ID>& meta, bool allocated) {
  uint64_t sum = 0;
  for (index::ID id : meta) {
    // IDs the snapshot does not accept as valid are passed over, as in scanTotals, so both cover
    // the same entries.
    if (base.valid(id)) sum += allocated ? base.Nodes[id].Allocated : base.Nodes[id].Size;
  }
  return sum;
}

std::string_view engineName(std::string_view engine) {
  return engine.find("MFT") != std::string_view::npos ? "NTFS MFT" : "Directory scan";
}

std::string elapsedText(std::chrono::steady_clock::duration d) {
  // A negative duration is shown as 0:00. 4503 seconds give "75:03".
  const int64_t secs = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(d).count());
  return fmt::format("{}:{:02}", secs / 60, secs % 60);
}

std::string scanningText(std::string_view target, double fraction) {
  if (fraction < 0) return fmt::format("Scanning {}…", target);
  // fraction is a share of 1, so 0.42 is shown as "42 %".
  return fmt::format("Scanning {}… {:.0f} %", target, fraction * 100);
}

std::string emptyMessage(bool scanning, bool admin) {
  if (scanning) return "The results appear here when the scan finishes.";
  std::string m = "Nothing scanned yet. Choose a drive or folder in the toolbar and press Scan (F5).";
  // The hint is added only when not running as root, and never while a scan runs, since that case
  // has returned above.
  if (!admin) m += "\nScans of NTFS drives are much faster as root (Options → Restart as Root).";
  return m;
}

}  // namespace ostrel::desktop
