// Where the direct master-file-table read joins the scanner.

#include "scan/scan.h"

namespace ostrel::scan {

MFTReader mftReader() {
  // The NTFS layer returns its reader here; until it does, NTFS roots are walked.
  return {};
}

bool isNTFS(const os::Mount& m) {
  if (m.type == "ntfs" || m.type == "ntfs3" || m.type == "fuse.ntfs-3g" || m.type == "fuseblk.ntfs-3g") return true;
  // ntfs-3g mounts as plain "fuse" or "fuseblk"; only the source tells.
  return os::holdsNTFSBootSector(m.source);
}

std::optional<os::Mount> ntfsVolumeAt(const std::string& root) {
  std::optional<os::Mount> m = os::mountAt(root);
  if (!m || !isNTFS(*m)) return std::nullopt;
  return m;
}

Engines defaultEngines() { return Engines{ntfsVolumeAt, mftReader()}; }

}  // namespace ostrel::scan
